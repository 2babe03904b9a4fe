#!/usr/bin/env bash
# A fleet on one nginx node with nchan, on loopback: the figures of bench/deploy/README.md and of
# the sizing table in docs/deploying.md. Too long for CI at its full size; scripts/test.d/nchan.sh
# runs a short form (FLEET_DAEMONS=5, FLEET_STREAMS=200) to see that it still runs. It stops with
# an error when a daemon does not converge or does not stop cleanly.
#
# 1. FLEET_DAEMONS (100) ostrune-updater daemons, each with its own game directory, all built
#    pinned to one throw-away key and the node's origin, hold the event stream open; then one
#    `publish --notify` of a revision that changes FLEET_CHANGED (3) of FLEET_JARS (20) jars.
#    Measured: the time from the publish until each daemon's verified status is CURRENT for the
#    new version (p50, p99, max, from the status files' own timestamps), the requests and bytes
#    that nginx served for it (from its access log), and the nginx workers' resident memory.
# 2. FLEET_STREAMS (10000) light clients (bench/deploy/stream_fanout.py, no updaters) that act as
#    daemons do on the wire, from a loopback source address per 3,200 streams, each client
#    process with its own descriptor limit, on a node started afresh for each part (so that its
#    memory before the streams is an idle node's), with NGINX_WORKERS (4) workers:
#    a. plain HTTP: the memory per open stream; the rush after a notify (each client fetches the
#       envelope, gzip, the moment it reads the message: fan-out and envelope times, resets,
#       5xx); the memory after the rush; the node restarted under the streams (all back within);
#    b. the same over TLS, then two restarts, one where the clients resume their sessions and one
#       where they do not: the workers' CPU per reconnect for each;
#    c. the channel in Redis: Redis restarted under the streams, then `ostrune-pack notify`
#       (which tries again while nginx reconnects): every stream must hear it.
#    FLEET_SPREAD (0) spreads each rush's fetches over that many seconds, as `notify --spread`
#    makes daemons do. FLEET_PARTS (abc) picks the parts. FLEET_CONF_SED, a sed command, changes
#    the shipped site and public snippet for a comparison: '/ssl_session\|ssl_buffer_size/d'
#    serves TLS with nginx's own defaults, '/gzip_static/d; s/ backlog=4096//' as the site was
#    before the gzip copy and the backlog.
#
# nginx's workers raise their descriptor limit with worker_rlimit_nofile up to the hard limit, and
# each client process its own for its share of the streams; the script says when the hard limit
# is too low for the size asked. Everything started here is stopped by pid at the end and the work
# folder removed, also when the run failed (FLEET_KEEP_WORK=1 keeps it then). Each wait is
# bounded; the whole run ends within FLEET_LIMIT_SECONDS (1800).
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
limit=${FLEET_LIMIT_SECONDS:-1800}
workers=${NGINX_WORKERS:-4}
parts=${FLEET_PARTS:-abc}
spread=${FLEET_SPREAD:-0}
pack_tool=$(test_pack_tool)
source scripts/lib/nchan_nodes.sh
missing=$(nchan_missing)
[ -z "$missing" ] || { echo "fleet: not installed: $missing (scripts/setup.sh installs them)" >&2; exit 1; }
# The sleep holds no output of the script open: a pipe reading it ends with the script.
( sleep "$limit" >/dev/null 2>&1; echo "fleet: over ${limit}s, stopping" >&2; kill -TERM $$ ) &
watchdog=$!
flow_begin "$pack_tool"
flow_pids+=("$watchdog")
# The work folder holds thousands of game directories: removed also after a failure, once the
# node's last errors are shown, unless asked to keep it.
fleet_cleanup() {
  local status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 20 "$flow_work"/nginx-fleet/logs/error.log >&2 2>/dev/null || true
    if [ "${FLEET_KEEP_WORK:-0}" != 1 ]; then
      true
      flow_cleanup
      exit "$status"
    fi
  fi
  flow_cleanup
}
trap fleet_cleanup EXIT

# The node's workers: each holds its share of the streams and, during the rush, as many envelope
# connections; the hard limit caps what worker_rlimit_nofile can give them.
per_worker=$(( (streams + workers - 1) / workers ))
connections=$(( per_worker * 2 + daemons * 4 + 512 ))
hard=$(ulimit -Hn)
# A connection is a descriptor, and an envelope being sent one more for its file, briefly.
if [ "$hard" != unlimited ] && [ "$((connections + 512))" -gt "$hard" ]; then
  connections=$(( hard - 512 ))
  [ "$connections" -gt "$((per_worker + 1000))" ] || {
    echo "fleet: the hard descriptor limit $hard leaves a worker $connections connections, too few for $per_worker streams; raise NGINX_WORKERS" >&2
    exit 1
  }
  echo "fleet: the hard descriptor limit $hard caps a worker at $connections connections, for $per_worker streams and the envelope connections of a rush"
fi
[ "$(ulimit -Sn)" = unlimited ] || [ "$(ulimit -Sn)" = "$hard" ] || ulimit -Sn "$hard"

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
pub_port=$(free_port)
export NGINX_WORKERS=$workers NGINX_CONNECTIONS=$connections NGINX_CONF_SED=${FLEET_CONF_SED:-}
nginx_start fleet "$port" "$pub_port" "$flow_work/pack"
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

# The light clients, driven one command at a time (stream_fanout.py's commands): a process and a
# source address for every 3,200 streams, so that no address runs out of ports over the restarts.
clients=${FLEET_CLIENTS:-$(( streams / 3200 + 1 ))}
[ "$clients" -ge 4 ] || clients=4
fanout_start() { # URL [CA_FILE]
  coproc FANOUT { python3 bench/deploy/stream_fanout.py --url "$1/api/client-pack/events" \
    --publisher "$(nginx_publisher fleet)" --streams "$streams" \
    --processes "$clients" --sources "$clients" ${2:+--ca-file "$2"} \
    --limit "$(( limit / 6 ))"; }
  flow_pids+=("$FANOUT_PID")
  fanout_pid=$FANOUT_PID
}
# fanout LABEL COMMAND...: the command's figures, kept for the summary; in $answer too.
fanout() {
  local label=$1
  shift
  echo "$*" >&"${FANOUT[1]}"
  read -r -t "$limit" answer <&"${FANOUT[0]}" || flow_fail "the light clients did not answer $*"
  echo "fleet: $label: $answer" | tee -a "$flow_work/streams.txt"
}
fanout_stop() {
  echo quit >&"${FANOUT[1]}"
  wait "$fanout_pid" 2>/dev/null || true
  forget_pid "$fanout_pid"
}
value() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$answer"; }
all_of() { [ "$(value "$1")" = "$streams" ] || flow_fail "$2: $answer"; }
# fresh_node [REDISPORT]: node "fleet" restarted, so that its workers start from nothing.
fresh_node() {
  nginx_stop fleet
  nginx_start fleet "$port" "$pub_port" "$flow_work/pack" "${1:-}"
  master=${nginx_pid[fleet]}
}
restart_node() { # LABEL [REDISPORT]
  nginx_stop fleet
  fanout "$1: streams ended" dropped
  nginx_start fleet "$port" "$pub_port" "$flow_work/pack" "${2:-}"
  master=${nginx_pid[fleet]}
  fanout "$1: all back" reopen
  all_of reopened "$1"
}
per_stream() { # BEFORE_KB AFTER_KB
  awk -v b="$1" -v a="$2" -v n="$streams" 'BEGIN { printf "%.1f", (a - b) / n }'
}
# The streams part over ORIGIN: memory per stream, the rush, and a restart.
streams_part() { # NAME ORIGIN [CA_FILE]
  local name=$1 idle open rushed
  fresh_node
  fanout_start "$2" "${3:-}"
  fanout "$name: idle node" rss "$master"
  idle=$(value nginx_workers_rss_kb)
  fanout "$name: streams open" open
  all_of opened "$name: opening the streams"
  sleep 1  # the last subscriptions settle
  fanout "$name: with the streams" rss "$master"
  open=$(value nginx_workers_rss_kb)
  fanout "$name: the rush after one notify" rush "$spread"
  [ "$(value received)" = "$streams" ] && [ "$(value envelope_200)" = "$streams" ] ||
    echo "fleet: $name: NOT every stream had the envelope" | tee -a "$flow_work/streams.txt"
  fanout "$name: after the rush" rss "$master"
  rushed=$(value nginx_workers_rss_kb)
  echo "fleet: $name: memory per stream $(per_stream "$idle" "$open") KiB open, $(per_stream "$idle" "$rushed") KiB after the rush (workers ${idle} KiB idle)" |
    tee -a "$flow_work/streams.txt"
}

if [[ $parts == *a* ]]; then
  step "fleet: $streams light streams over plain HTTP, $workers workers"
  streams_part http "$flow_origin"
  restart_node "http: node restarted"
  fanout_stop
fi

if [[ $parts == *b* ]]; then
  step "fleet: $streams light streams over TLS, $workers workers"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$flow_work/tls-key.pem" -out "$flow_work/tls-cert.pem" \
    >/dev/null 2>&1 || flow_fail "making a test certificate"
  export NGINX_TLS_CERT="$flow_work/tls-cert.pem" NGINX_TLS_KEY="$flow_work/tls-key.pem"
  streams_part tls "https://127.0.0.1:$port" "$NGINX_TLS_CERT"
  for sessions in off on; do
    fanout "tls: reconnects resume their sessions" sessions "$sessions"
    restart_node "tls: node restarted, sessions $sessions"
    resumed=$(value resumed)
    fanout "tls: the reconnect storm" cpu "$master"
    echo "fleet: tls: $(awk -v c="$(value nginx_workers_cpu_s)" -v n="$streams" 'BEGIN { printf "%.2f", c * 1000 / n }') ms of worker CPU per reconnect with sessions $sessions ($resumed of $streams resumed)" |
      tee -a "$flow_work/streams.txt"
  done
  fanout_stop
  unset NGINX_TLS_CERT NGINX_TLS_KEY
fi

if [[ $parts == *c* ]]; then
  step "fleet: $streams light streams, the channel in Redis restarted under them"
  redis_port=$(free_port)
  redis_start "$redis_port"
  fresh_node "$redis_port"
  fanout_start "$flow_origin"
  fanout "redis: streams open" open
  all_of opened "redis: opening the streams"
  sleep 2  # the node registers its subscribers in Redis shortly after they open
  redis_stop "$redis_port"
  redis_start "$redis_port"
  marker="after-redis-$(date +%s)"
  started=$(ms)
  "$pack_tool" notify "$(nginx_publisher fleet)" --data "$marker" >"$flow_work/notify.log" 2>&1 ||
    { cat "$flow_work/notify.log" >&2; flow_fail "notify after the Redis restart"; }
  echo "fleet: redis: notify taken $(( $(ms) - started )) ms after the restart, after $(grep -c 'trying again' "$flow_work/notify.log" || true) refused tries" |
    tee -a "$flow_work/streams.txt"
  fanout "redis: the notify after the restart" expect "$marker"
  all_of received "redis: the notify after the restart was lost"
  fanout_stop
fi

nginx_stop fleet
kill "$watchdog" 2>/dev/null || true
wait "$watchdog" 2>/dev/null || true
forget_pid "$watchdog"
# Every daemon, nginx process and client named the work folder on its command line.
left=$(pgrep -a -f "$flow_work" || true)
[ -z "$left" ] || flow_fail "still running after the stop: $left"
echo "== fleet figures"
cat "$flow_work/fleet.txt" "$flow_work/streams.txt"
