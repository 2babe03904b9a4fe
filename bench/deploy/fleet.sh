#!/usr/bin/env bash
# A fleet of real daemons behind one nginx node with nchan, on loopback: the figures in
# bench/deploy/README.md. Too long for CI at its full size; scripts/test.d/nchan.sh runs a
# short form (FLEET_DAEMONS=5, FLEET_STREAMS=200) to see that it still runs. It stops with an error
# when a daemon does not converge or does not stop cleanly.
#
# 1. FLEET_DAEMONS (100) ostrune-updater daemons, each with its own game directory, all built
#    pinned to one throw-away key and the node's origin, hold the event stream open; then one
#    `publish --notify` of a revision that changes FLEET_CHANGED (3) of FLEET_JARS (20) jars.
#    Measured: the time from the publish until each daemon's verified status is CURRENT for the
#    new version (p50, p99, max, from the status files' own timestamps), the requests and bytes
#    that nginx served for it (from its access log), and the nginx workers' resident memory.
# 2. FLEET_STREAMS (10000) light event-stream clients (bench/deploy/stream_fanout.py, no
#    updaters): the fan-out time from one publish to each stream's receipt (p50, p99, max) and
#    the nginx workers' memory per open stream.
#
# The soft descriptor limit is raised to what the streams need (and the hard one too where that
# is allowed); nginx raises its workers' own with worker_rlimit_nofile, up to the hard limit. Everything started here is
# stopped by pid at the end and the work folder removed (kept only when the run failed). Each
# wait is bounded; the whole run ends within FLEET_LIMIT_SECONDS (900).
#
# Usage: bench/deploy/fleet.sh [UPDATER_BUILD_DIR]   (default build/fleet)
# PACK_TOOL=<path> uses that ostrune-pack instead of building the test tree's build/ci/bin/ostrune-pack.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/test_flow.sh"
updater_build=$(mkdir -p "${1:-build/fleet}" && cd "${1:-build/fleet}" && pwd)
daemons=${FLEET_DAEMONS:-100}
streams=${FLEET_STREAMS:-10000}
jars=${FLEET_JARS:-20}
changed=${FLEET_CHANGED:-3}
limit=${FLEET_LIMIT_SECONDS:-900}
pack_tool=$(test_pack_tool)
source scripts/lib/nchan_nodes.sh
missing=$(nchan_missing)
[ -z "$missing" ] || { echo "fleet: not installed: $missing (scripts/setup.sh installs them)" >&2; exit 1; }
# The sleep holds no output of the script open: a pipe reading it ends with the script.
( sleep "$limit" >/dev/null 2>&1; echo "fleet: over ${limit}s, stopping" >&2; kill -TERM $$ ) &
watchdog=$!
flow_begin "$pack_tool"
flow_pids+=("$watchdog")

# Each stream is one descriptor in the client and one in an nginx worker.
need=$((streams + daemons * 4 + 1024))
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$need" ]; then
  ulimit -Hn "$need" 2>/dev/null ||
    { echo "fleet: the hard descriptor limit $(ulimit -Hn) is below $need; lower FLEET_STREAMS" >&2; exit 1; }
fi
[ "$(ulimit -Sn)" = unlimited ] || [ "$(ulimit -Sn)" -ge "$need" ] || ulimit -Sn "$need"
echo "fleet: descriptor limit $(ulimit -Sn) (hard $(ulimit -Hn)); the streams need $need"

ms() { date +%s%3N; }
# stats NAME < values: "NAME p50=… p99=… max=…" of whole numbers, one a line.
stats() {
  sort -n | awk -v name="$1" '{ v[NR] = $1 } END {
    if (NR == 0) { print name " (none)"; exit }
    p50 = v[int(NR * 0.50 + 0.999)]; p99 = v[int(NR * 0.99 + 0.999)]
    printf "%s n=%d p50=%d p99=%d max=%d\n", name, NR, p50, p99, v[NR] }'
}
workers_rss_kb() { # MASTER_PID
  local total=0 pid
  for pid in $(cat "/proc/$1/task/$1/children"); do
    total=$((total + $(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")))
  done
  echo "$total"
}
daemon_status() { echo "$flow_work/games/$1/ostrune-background-updater/verified-status.properties"; }
current_count() { # VERSION
  local n=0 i
  for i in $(seq 1 "$daemons"); do
    [ "$(prop "$(daemon_status "$i")" pack_version)" = "$1" ] &&
      [ "$(prop "$(daemon_status "$i")" state)" = CURRENT ] && n=$((n + 1))
  done
  echo "$n"
}
all_current() { [ "$(current_count "$1")" -eq "$daemons" ]; }
# The publisher's answer counts the channel's subscribers; daemons pass an event of this name by.
subscribers() {
  curl -s -X POST -H 'X-EventSource-Event: count' --data count "$(nginx_publisher fleet)" |
    tr -d '\r' | sed -n 's/^active subscribers: //p'
}
subscribed() { [ "$(subscribers)" = "$1" ]; }

step "fleet: $daemons daemons behind one nginx node with nchan"
for i in $(seq 1 "$jars"); do make_jar "mod$(printf %03d "$i").jar" 1.0; done
publish 1064
port=$(free_port)
flow_origin="http://127.0.0.1:$port"
NGINX_WORKERS=${NGINX_WORKERS:-2} NGINX_CONNECTIONS=$((streams + daemons * 4 + 512)) \
  nginx_start fleet "$port" "$(free_port)" "$flow_work/pack"
master=${nginx_pid[fleet]}
build_updater "$updater_build" "$root"
rss_idle=$(workers_rss_kb "$master")

started=$SECONDS
daemon_pids=()
for i in $(seq 1 "$daemons"); do
  mkdir -p "$flow_work/games/$i/mods"
  "$flow_updater" -daemon -game-dir "$flow_work/games/$i" &
  flow_pids+=($!)
  daemon_pids+=($!)
done
flow_wait "every daemon's start pass" 300 all_current "$flow_date-r1064"
flow_wait "every daemon's stream" 120 subscribed "$daemons"
echo "fleet: $daemons daemons CURRENT at r1064 and subscribed after $((SECONDS - started))s"
rss_daemons=$(workers_rss_kb "$master")

log_lines=$(wc -l <"$(nginx_log fleet access.log)")
for i in $(seq 1 "$changed"); do make_jar "mod$(printf %03d "$i").jar" 2.0; done
published=$(ms)
publish_notify 1065 fleet
notified=$(ms)
flow_wait "every daemon at r1065" 300 all_current "$flow_date-r1065"
sleep 1  # the access log line of a request is written once its answer is sent
for i in $(seq 1 "$daemons"); do
  echo $(( $(prop "$(daemon_status "$i")" updated_at) - published ))
done | stats "fleet: publish to CURRENT (ms)" | tee "$flow_work/fleet.txt"
tail -n "+$((log_lines + 1))" "$(nginx_log fleet access.log)" | awk '
  $2 ~ /manifest-v2$/ { m++; mb += $4 } $2 ~ /^\/client-pack\/mods-v2\// { j++; jb += $4 }
  $2 !~ /manifest-v2$/ && $2 !~ /^\/client-pack\/mods-v2\// { o++; ob += $4 }
  END { printf "fleet: served for the publish: %d manifest requests (%d bytes), %d jar requests (%d bytes), %d other (%d bytes)\n", m, mb, j, jb, o, ob }' |
  tee -a "$flow_work/fleet.txt"
echo "fleet: publish --notify took $((notified - published)) ms ($(grep -o 'active subscribers: [0-9]*' "$flow_work/publish.log")); nginx workers RSS ${rss_idle} KiB idle, ${rss_daemons} KiB with $daemons daemons" |
  tee -a "$flow_work/fleet.txt"

step "fleet: the daemons stop, switched off in their settings"
for i in $(seq 1 "$daemons"); do
  echo "background.enabled=false" >"$flow_work/games/$i/ostrune-background-updater/background-updater.properties"
done
for pid in "${daemon_pids[@]}"; do
  flow_wait "daemon $pid to stop" 120 process_ended "$pid"
  wait "$pid" || flow_fail "a daemon exited with $?"
  forget_pid "$pid"
done
flow_wait "the daemons' streams to close" 120 subscribed 0
for i in $(seq 1 "$daemons"); do
  [ ! -e "$flow_work/games/$i/ostrune-background-updater/daemon-running.pid" ] ||
    flow_fail "daemon $i left its marker"
done

step "fleet: $streams light streams"
python3 bench/deploy/stream_fanout.py --url "$flow_origin/api/client-pack/events" \
  --publisher "$(nginx_publisher fleet)" --streams "$streams" --nginx-pid "$master" \
  --limit "$(( limit / 3 ))" | tee "$flow_work/streams.txt" || flow_fail "stream fan-out"
flow_wait "the light streams to close" 120 subscribed 0

nginx_stop fleet
kill "$watchdog" 2>/dev/null || true
wait "$watchdog" 2>/dev/null || true
forget_pid "$watchdog"
# Every daemon, nginx process and client named the work folder on its command line.
left=$(pgrep -a -f "$flow_work" || true)
[ -z "$left" ] || flow_fail "still running after the stop: $left"
echo "== fleet figures"
cat "$flow_work/fleet.txt" "$flow_work/streams.txt"
