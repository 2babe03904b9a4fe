#!/usr/bin/env bash
# Idle footprint of the built daemon: resident memory and CPU time while it holds its event stream
# open and waits, with nothing to do. A throw-away key and a one-jar pack are served on loopback by
# `ostrune-pack serve` (which sends a keep-alive comment every 15 s), an ostrune-updater pinned to
# them is built in build/bench-daemon/, and its daemon is sampled from /proc after its first pass.
#
#   bench/daemon/footprint.sh [SECONDS]   (default 600: ten idle minutes)
#
# PACK_TOOL names the ostrune-pack to use (default: the test run's tree build/ci/, built first).
# CPU is the time the daemon's threads spent on a CPU during the idle window (nanoseconds from
# /proc/PID/task/*/schedstat; utime + stime in clock ticks as a cross-check) divided by the window's
# wall time, in percent of one core. Memory is reported as the resident set (VmRSS), split into
# anonymous and file-backed pages, with the proportional share (Pss) and the pages private to the
# daemon. Goals: resident memory under 8 MiB, CPU under 0.05 %.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-600}
port=${BENCH_PORT:-38917}
source "$root/bench/daemon/one_jar_pack.sh"
# A fixed port keeps the pinned origin, and so the build below, the same from run to run.
"$pack" serve --dir "$flow_work/pack" --listen "127.0.0.1:$port" >"$flow_work/server.log" 2>&1 &
flow_pids+=($!)
flow_origin="http://127.0.0.1:$port"
flow_wait "pack server" 120 grep -q 'listening on' "$flow_work/server.log"
updater_build="$root/build/bench-daemon"
build_updater "$updater_build" "$root"

flow_start_daemon 120 1064
daemon=$flow_daemon
sleep 5  # let the pass's buffers settle

ticks() { awk '{ print $14 + $15 }' "/proc/$daemon/stat"; }
on_cpu_ns() { cat /proc/"$daemon"/task/*/schedstat | awk '{ sum += $1 } END { printf "%.0f", sum }'; }
status_kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$daemon/status"; }
hz=$(getconf CLK_TCK)
start_ticks=$(ticks)
start_ns=$(on_cpu_ns)
start_time=$(date +%s.%N)
echo "sampling the idle daemon (pid $daemon) for ${seconds}s"
sleep "$seconds"
end_ticks=$(ticks)
end_ns=$(on_cpu_ns)
end_time=$(date +%s.%N)

rollup_kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$daemon/smaps_rollup"; }
private=$(($(rollup_kib Private_Clean) + $(rollup_kib Private_Dirty)))
awk -v t0="$start_ticks" -v t1="$end_ticks" -v hz="$hz" -v n0="$start_ns" -v n1="$end_ns" \
  -v w0="$start_time" -v w1="$end_time" -v rss="$(status_kib VmRSS)" -v hwm="$(status_kib VmHWM)" \
  -v anon="$(status_kib RssAnon)" -v file="$(status_kib RssFile)" -v pss="$(rollup_kib Pss)" \
  -v private="$private" -v threads="$(status_kib Threads)" 'BEGIN {
    wall = w1 - w0
    printf "resident memory: VmRSS %.2f MiB (peak %.2f MiB): %.2f MiB anonymous, %.2f MiB mapped from files\n", rss / 1024, hwm / 1024, anon / 1024, file / 1024
    printf "  proportional share (Pss) %.2f MiB, private to the daemon %.2f MiB; %d threads\n", pss / 1024, private / 1024, threads
    printf "CPU while idle: %.3f ms on a CPU in %.0f s = %.5f %% of one core (utime+stime %d ticks of %.0f ms)\n", (n1 - n0) / 1e6, wall, 100 * (n1 - n0) / 1e9 / wall, t1 - t0, 1000 / hz
  }'

echo "background.enabled=false" >"$flow_data/background-updater.properties"
flow_wait "daemon stop" 120 process_ended "$daemon"
