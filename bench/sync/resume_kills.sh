#!/usr/bin/env bash
# A large jar over a slow link, with the updater killed every few seconds and started again: how
# many bytes the server sends before the pack is installed, against the jar's size. A 60 MB jar is
# served at 1 MB/s by a throttling loopback proxy in front of `ostrune-pack serve`; each manual run
# of the pinned updater is killed (SIGKILL) 15 s after it starts, until one run ends by itself with
# the pack CURRENT. Measured twice: with the proxy dropping every Range header (each run starts
# from byte 0, as before downloads could continue), and as served. On Linux, and with
# ostrune-updater.exe under Wine (RESUME_BENCH_WINE=0 leaves that out).
#
# Usage: bench/sync/resume_kills.sh [ROOT]. RESUME_BENCH_MB (60), RESUME_BENCH_RATE (1000000 bytes
# a second), RESUME_BENCH_KILL_S (15), RESUME_BENCH_MAX_RUNS (12: a side that has not converged by
# then is reported as such). Figures are printed, and written to bench/sync/resume_kills.txt when
# RESUME_BENCH_RECORD=1.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
source "$root/scripts/lib/test_flow.sh"
mb=${RESUME_BENCH_MB:-60}
rate=${RESUME_BENCH_RATE:-1000000}
kill_s=${RESUME_BENCH_KILL_S:-15}
max_runs=${RESUME_BENCH_MAX_RUNS:-12}
pack_tool=$(test_pack_tool)

step "a pack with a ${mb} MB jar, served at $rate bytes/s"
flow_begin "$pack_tool"
make_jar small.jar 1.0
make_jar large.jar 1.0
noise=$(mktemp -d "$flow_work/noise.XXXXXX")
mkdir -p "$noise/assets"
head -c $((mb * 1000000)) /dev/urandom >"$noise/assets/data.bin"
(cd "$noise" && zip -q -0 "$flow_src/large.jar" assets/data.bin)
rm -rf "$noise"
jar_bytes=$(stat -c %s "$flow_src/large.jar")
publish 1064
start_server
upstream_port=${flow_origin##*:}

# start_proxy PORT [--no-ranges]: the throttling proxy on PORT (0: any); sets proxy_pid and
# proxy_port. One port for every side, so that one pinned build serves them all.
proxy_count=$flow_work/served
start_proxy() {
  local port=$1
  shift
  python3 "$root/bench/sync/throttle_proxy.py" "$upstream_port" "$rate" "$proxy_count" \
    --port "$port" "$@" >"$flow_work/proxy.log" 2>&1 &
  proxy_pid=$!
  flow_pids+=("$proxy_pid")
  proxy_up() { grep -q 'listening on' "$flow_work/proxy.log"; }
  flow_wait "throttling proxy" 60 proxy_up
  proxy_port=$(grep -o 'http://127.0.0.1:[0-9]*' "$flow_work/proxy.log" | sed 's/.*://')
}
stop_proxy() { kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; }
start_proxy 0
stop_proxy
flow_origin=http://127.0.0.1:$proxy_port

# still_running PID: the run has not ended (a zombie has ended: it waits only to be reaped).
still_running() { [ "$(sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null || echo Z)" != Z ]; }

figures=""
# measure LABEL [--no-ranges]: runs from an empty game directory until a run converges or
# max_runs have run; adds a line to figures.
measure() {
  local label=$1 runs=0 code converged=no game=$flow_game pid waited served line
  shift
  rm -rf "$flow_game" && mkdir -p "$flow_game/mods"
  [ "${#flow_wine[@]}" = 0 ] || game=$(winpath "$flow_game")
  start_proxy "$proxy_port" "$@"
  while [ "$runs" -lt "$max_runs" ]; do
    runs=$((runs + 1))
    "${flow_wine[@]}" "$flow_updater" -game-dir "$game" &
    pid=$!
    waited=0
    while [ "$waited" -lt $((kill_s * 10)) ] && still_running "$pid"; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if still_running "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      continue
    fi
    code=0
    wait "$pid" || code=$?
    if [ "$code" = 0 ] && verified_is CURRENT "$flow_date-r1064"; then
      converged=yes
      break
    fi
  done
  stop_proxy
  served=$(cat "$proxy_count")
  line=$(awk -v l="$label" -v r="$runs" -v c="$converged" -v s="$served" -v j="$jar_bytes" 'BEGIN {
    printf "%s: %d runs, %s; jar bytes served %d = %.3f x the jar (%d bytes)",
      l, r, (c == "yes" ? "converged" : "not converged"), s, s / j, j }')
  echo "   $line"
  figures+="$line"$'\n'
  [ "$converged" = no ] || installed_as large.jar "$flow_work/src-r1064/large.jar" ||
    flow_fail "$label: large.jar differs"
}

step "Linux: ostrune-updater killed every ${kill_s} s"
build_updater "$root/build/bench-resume" "$root"
measure "linux, every run from byte 0" --no-ranges
measure "linux, continued"

if [ "${RESUME_BENCH_WINE:-1}" = 1 ]; then
  step "Wine: ostrune-updater.exe killed every ${kill_s} s"
  build_updater "$root/build/bench-resume-windows" "$root" windows
  flow_wine_begin
  measure "wine, every run from byte 0" --no-ranges
  measure "wine, continued"
fi

printf '\n%s' "$figures"
[ "${RESUME_BENCH_RECORD:-0}" != 1 ] || printf '%s' "$figures" >"$root/bench/sync/resume_kills.txt"
