#!/usr/bin/env bash
# The idle daemon under Wine against the idle Linux daemon: CPU and private memory of
# ostrune-updater.exe -daemon (with its Wine prefix's wineserver, which serves its file calls)
# and of the Linux ostrune-updater -daemon, both holding an event stream to one loopback
# `ostrune-pack serve` with nothing to do, sampled over the same window; then the ratio of CPU.
#
#   bench/daemon/idle_wine.sh [SECONDS]   (default 300: five idle minutes)
#
# Builds build/bench-daemon-idle/ (Linux) and build/bench-daemon-windows/ (mingw-w64), both pinned
# to a throw-away key and the server's loopback port; WINDOWS_SOURCE names another checkout to
# build the Windows program from (an earlier commit, to compare), in its own build/. CPU is the
# time on a CPU of every thread of a process (/proc/PID/task/*/schedstat) over the window's wall
# time; private memory is Private_Clean + Private_Dirty of /proc/PID/smaps_rollup. The prefix's
# wineserver is kept busy by the prefix's own services before the daemon starts: that rate is
# measured first and taken off its figure. Goal: the Wine daemon's CPU no more than 1.5 times the
# Linux daemon's.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-300}
source "$root/bench/daemon/one_jar_pack.sh"
start_server
windows_source=${WINDOWS_SOURCE:-$root}
build_updater "$windows_source/build/bench-daemon-windows" "$windows_source" windows
windows_exe=$flow_updater
build_updater "$root/build/bench-daemon-idle" "$root"

flow_start_daemon 120 1064
linux_daemon=$flow_daemon

flow_wine_begin
# The wineserver of this prefix: the one whose working folder is the prefix's server folder,
# named by the prefix's device and inode.
server_dir=$(printf 'server-%x-%x' "$(stat -c '%d' "$WINEPREFIX")" "$(stat -c '%i' "$WINEPREFIX")")
wine_server=""
for cwd in /proc/[0-9]*/cwd; do
  if [ "$(basename "$(readlink "$cwd" 2>/dev/null)")" = "$server_dir" ]; then
    pid=${cwd#/proc/}
    pid=${pid%/cwd}
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in *wineserver*) wine_server=$pid ;; esac
  fi
done
[ -n "$wine_server" ] || flow_fail "no wineserver found for $WINEPREFIX"
on_cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%.0f", sum }'; }
private_kib() {
  awk '$1 == "Private_Clean:" || $1 == "Private_Dirty:" { sum += $2 } END { print sum }' \
    "/proc/$1/smaps_rollup"
}
# The prefix's own services keep its wineserver busy without any program of ours: that part is
# measured first, so that only what the daemon adds is laid to its charge.
baseline_seconds=$((seconds < 60 ? seconds : 60))
idle0=$(on_cpu_ns "$wine_server")
idle_time0=$(date +%s.%N)
sleep "$baseline_seconds"
idle1=$(on_cpu_ns "$wine_server")
idle_time1=$(date +%s.%N)
wine_game="$flow_work/wine-game"
mkdir -p "$wine_game/mods"
"$wine" "$windows_exe" -daemon -game-dir "$(winpath "$wine_game")" &
wine_daemon=$!
flow_pids+=("$wine_daemon")
wine_log="$wine_game/ostrune-background-updater/background-updater.log"
wine_current() { grep -q "update pass (daemon start): applied" "$wine_log" 2>/dev/null; }
flow_wait "the Wine daemon's start pass" 120 wine_current
sleep 5  # let the passes' buffers settle

procs=("$linux_daemon" "$wine_daemon" "$wine_server")
start=()
for p in "${procs[@]}"; do start+=("$(on_cpu_ns "$p")"); done
start_time=$(date +%s.%N)
echo "sampling the idle daemons (Linux pid $linux_daemon, Wine pid $wine_daemon, wineserver pid $wine_server) for ${seconds}s"
sleep "$seconds"
end=()
for p in "${procs[@]}"; do end+=("$(on_cpu_ns "$p")"); done
end_time=$(date +%s.%N)

awk -v w0="$start_time" -v w1="$end_time" \
  -v l0="${start[0]}" -v l1="${end[0]}" -v d0="${start[1]}" -v d1="${end[1]}" \
  -v s0="${start[2]}" -v s1="${end[2]}" \
  -v i0="$idle0" -v i1="$idle1" -v iw0="$idle_time0" -v iw1="$idle_time1" \
  -v lmem="$(private_kib "$linux_daemon")" -v dmem="$(private_kib "$wine_daemon")" 'BEGIN {
    wall = w1 - w0
    linux = (l1 - l0) / 1e6; wine = (d1 - d0) / 1e6; server = (s1 - s0) / 1e6
    idle = (i1 - i0) / 1e6 / (iw1 - iw0) * wall
    added = server - idle
    if (added < 0) added = 0
    printf "Linux daemon: %.1f ms on a CPU in %.0f s (%.4f %% of one core), private memory %.2f MiB\n", linux, wall, linux / 10 / wall, lmem / 1024
    printf "Wine daemon:  %.1f ms on a CPU (%.4f %%), private memory %.2f MiB\n", wine, wine / 10 / wall, dmem / 1024
    printf "its wineserver: %.1f ms, of which the prefix alone takes %.1f ms (measured before the daemon started): %.1f ms for the daemon\n", server, idle, added
    if (linux > 0) {
      printf "CPU ratio, Wine daemon / Linux daemon: %.2f (with what it adds to the wineserver: %.2f)\n", wine / linux, (wine + added) / linux
    }
  }'

echo "background.enabled=false" >"$flow_data/background-updater.properties"
echo "background.enabled=false" >"$wine_game/ostrune-background-updater/background-updater.properties"
flow_wait "Linux daemon stop" 120 process_ended "$linux_daemon"
flow_wait "Wine daemon stop" 120 process_ended "$wine_daemon"
