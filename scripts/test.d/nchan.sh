#!/usr/bin/env bash
# Production serving with the push engine, with the real servers on loopback: nginx with the nchan
# module serving deploy/nginx/, Redis, the ostrune-pack of the test run's tree build/ci/, and a
# daemon of an ostrune-updater built in build/nchan/ pinned to a throw-away key and node A's origin.
#   1. the shipped site files pass nginx's own check, the main configuration too;
#   2. the event stream: keep-alive comments, no replay of earlier messages, the publisher only on
#      its loopback server and only for allowed addresses; the envelope gzipped when asked (the
#      .gz that publish wrote, as it is), the jars never, and a plain 404 for every other path;
#      the cache headers; a publish under umask 077 served by workers of another user, and the
#      canary (check --url) finding a changed and a missing jar there, and a stale .gz;
#   3. a full node turns streams past its limit away with 429 and still answers the envelope and
#      the publisher;
#   4. publish --notify reaches the daemon through nchan, which converges to the new pack, and
#      again after nginx restarted under the open stream;
#   5. two nodes sharing one Redis: the daemon on node A takes a publish made on node B, and
#      notify does not print the Redis channel's count as open streams;
#   6. a publish with a spread: the daemon waits a random part of it, then converges;
#   7. Redis restarted under the open streams: the notify is tried again until taken and heard on
#      both nodes; then node A restarted (as the docs say to do with Redis, rather than reload):
#      every stream hears the next publish and no worker crashed;
#   8. the fleet measurement in its short form.
# Skipped, saying why, only when nginx, the nchan module or redis-server is not installed.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
source "$root/scripts/lib/test_flow.sh"
source scripts/lib/nchan_nodes.sh
nchan_skip_missing nchan redis-server
pack_tool=$(test_pack_tool)
flow_begin "$pack_tool"

step "the shipped site files pass nginx -t, for one node and with Redis"
site="$flow_work/site"
mkdir -p "$site/conf/snippets" "$site/logs" "$site/tmp"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$site/key.pem" -out "$site/cert.pem" >/dev/null 2>&1 || flow_fail "making a test certificate"
openssl rand 80 >"$site/tickets.key"
cp deploy/nginx/snippets/*.conf "$site/conf/snippets/"
NGINX_TLS_CERT="$site/cert.pem" NGINX_TLS_KEY="$site/key.pem" \
  nchan_site "$(free_port)" "$(free_port)" "$site/tickets.key" >"$site/conf/ostrune-pack.conf"
# The shipped main configuration, with the run's paths and the site above as its one site.
sed -e "/^user /d; s|/run/nginx.pid|$site/nginx.pid|; s|/var/log/nginx|$site/logs|" \
  -e "s|include /etc/nginx/modules-enabled/\*.conf;|load_module $(nchan_module);|" \
  -e "s|include /etc/nginx/conf.d/\*.conf;|$(for t in client_body proxy fastcgi uwsgi scgi; do printf '%s_temp_path %s; ' "$t" "$site/tmp/$t"; done)|" \
  -e "s|include /etc/nginx/sites-enabled/\*;|include $site/conf/ostrune-pack.conf;|" \
  -e "s|^worker_rlimit_nofile .*|worker_rlimit_nofile $(ulimit -Hn);|" \
  deploy/nginx/nginx.conf >"$site/conf/main.conf"
nginx -p "$site" -c "$site/conf/main.conf" -e "$site/logs/error.log" -t >"$site/check.log" 2>&1 ||
  { cat "$site/check.log" >&2; flow_fail "nginx -t refused deploy/nginx/nginx.conf"; }
site_check() { # EXTRA_HTTP_LINE
  cat >"$site/conf/nginx.conf" <<CONF
load_module $(nchan_module);
pid $site/nginx.pid;
events {}
http {
    client_body_temp_path $site/tmp/body;
    proxy_temp_path $site/tmp/proxy;
    fastcgi_temp_path $site/tmp/fastcgi;
    uwsgi_temp_path $site/tmp/uwsgi;
    scgi_temp_path $site/tmp/scgi;
    access_log off;
    $1
    include ostrune-pack.conf;
}
CONF
  nginx -p "$site" -c "$site/conf/nginx.conf" -e "$site/logs/error.log" -t >"$site/check.log" 2>&1 ||
    { cat "$site/check.log" >&2; flow_fail "nginx -t refused deploy/nginx/ ($2)"; }
}
site_check "" "one node"
cp deploy/nginx/redis/ostrune-pack-channel.conf "$site/conf/snippets/"
cp deploy/nginx/redis/ostrune-pack-redis.conf "$site/conf/"
site_check "include ostrune-pack-redis.conf;" "with Redis"

step "node A with nchan serves the pack; its event stream"
make_jar alpha.jar 1.0
make_jar beta.jar 1.0
publish 1064
port_a=$(free_port)
pub_a=$(free_port)
nginx_start a "$port_a" "$pub_a" "$flow_work/pack"
flow_origin="http://127.0.0.1:$port_a"
curl -sf -o /dev/null "$flow_origin/api/client-pack/manifest-v2" || flow_fail "no envelope at node A"
"$pack_tool" notify "$(nginx_publisher a)" --data "sent before the stream" >/dev/null ||
  flow_fail "notify to node A"
# The public server has no publisher; the publisher takes only its allowed addresses.
code=$(curl -s -o /dev/null -w '%{http_code}' -X POST --data x "$flow_origin/ostrune-pack/publish")
[ "$code" = 404 ] || flow_fail "the public port answered a publish with $code"
code=$(curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.2 -X POST --data x "$(nginx_publisher a)")
[ "$code" = 403 ] || flow_fail "the publisher answered 127.0.0.2 with $code, not 403"

step "node A: the envelope gzipped when asked, the jars as they are, a plain 404 elsewhere"
answer() { # FILE CURL_ARGS...: the body into FILE, the headers on stdout
  local out=$1
  shift
  curl -s -D - -o "$out" "$@"
}
envelope="$flow_work/pack/manifest-v2.json"
got="$flow_work/answer"
answer "$got" -H 'Accept-Encoding: gzip' "$flow_origin/api/client-pack/manifest-v2" | grep -qi '^content-encoding: gzip' ||
  flow_fail "the envelope was not gzipped when asked"
gzip -dc <"$got" | cmp -s - "$envelope" || flow_fail "the gzipped envelope does not decompress to the envelope"
# Sent as publish wrote it (gzip_static), not compressed again for this request.
cmp -s "$got" "$envelope.gz" || flow_fail "the gzipped envelope is not publish's manifest-v2.json.gz"
! answer "$got" "$flow_origin/api/client-pack/manifest-v2" | grep -qi '^content-encoding' ||
  flow_fail "the envelope was compressed without being asked"
cmp -s "$got" "$envelope" || flow_fail "the plain envelope differs"
jar=$(cd "$flow_work/pack" && find mods-v2 -name '*.jar' | head -n 1)
! answer "$got" -H 'Accept-Encoding: gzip' "$flow_origin/client-pack/$jar" | grep -qi '^content-encoding' ||
  flow_fail "a jar was compressed"
cmp -s "$got" "$flow_work/pack/$jar" || flow_fail "the jar served differs"
for path in / /index.html /api/client-pack/ /api/client-pack/manifest-v2.json /client-pack/mods-v2/ \
  "/client-pack/$(dirname "$jar")/" /client-pack/mods-v2/0123/alpha.jar /nginx_status; do
  code=$(curl -s -o "$got" -w '%{http_code}' "$flow_origin$path")
  [ "$code" = 404 ] && [ "$(cat "$got")" = "not found" ] || flow_fail "$path answered $code: $(head -c 200 "$got")"
done
code=$(curl -s -o /dev/null -w '%{http_code}' "$(dirname "$(nginx_publisher a)")/other")
[ "$code" = 404 ] || flow_fail "the publisher's server answered another path with $code"
# What the README tells operators: the stream answers only a client that asks for it.
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$flow_origin/api/client-pack/events")
[ "$code" = 403 ] || flow_fail "the stream answered a request without Accept: text/event-stream with $code"

step "node A: jars cached as immutable, the envelope revalidated, a missing jar a plain 404"
headers=$(answer "$got" "$flow_origin/client-pack/$jar" | tr -d '\r')
grep -qix 'cache-control: public, max-age=31536000, immutable' <<<"$headers" ||
  flow_fail "a jar's Cache-Control: $headers"
headers=$(answer "$got" "$flow_origin/api/client-pack/manifest-v2" | tr -d '\r')
grep -qix 'cache-control: no-cache' <<<"$headers" || flow_fail "the envelope's Cache-Control: $headers"
headers=$(answer "$got" "$flow_origin/client-pack/$(dirname "$jar")/missing.jar" | tr -d '\r')
grep -q '^HTTP/1.1 404' <<<"$headers" && [ "$(cat "$got")" = "not found" ] ||
  flow_fail "a missing jar: $headers $(head -c 200 "$got")"
! grep -qi '^cache-control: public' <<<"$headers" || flow_fail "a missing jar's 404 may be cached"
grep -qix 'server: nginx' <<<"$headers" || flow_fail "the Server header names more than nginx: $headers"

step "a publish under umask 077, served by nginx workers that are not its owner; the canary"
served="$flow_work/served"
chmod 755 "$flow_work"
(umask 077 && "$pack_tool" publish --mods "$flow_src" --revision 1064 --date "$flow_date" \
  --key "$flow_work/key/private-key.pem" --dir "$served" >"$flow_work/served.log" 2>&1) ||
  { cat "$flow_work/served.log" >&2; flow_fail "publish under umask 077"; }
port_u=$(free_port)
NGINX_USER="nobody nogroup" nginx_start u "$port_u" "$(free_port)" "$served"
served_origin="http://127.0.0.1:$port_u"
code=$(curl -s -o "$got" -w '%{http_code}' "$served_origin/api/client-pack/manifest-v2")
[ "$code" = 200 ] || flow_fail "the envelope published under umask 077 answered $code"
code=$(curl -s -o "$got" -w '%{http_code}' "$served_origin/client-pack/$jar")
[ "$code" = 200 ] || flow_fail "a jar published under umask 077 answered $code"
canary() { "$pack_tool" check --url "$served_origin" --public-key "$flow_work/key/public-key.txt" --dir "$served"; }
canary >"$flow_work/canary.log" 2>&1 || { cat "$flow_work/canary.log" >&2; flow_fail "the canary on a sound release"; }
changed=$(cd "$served" && find mods-v2 -name 'alpha.jar')
missing=$(cd "$served" && find mods-v2 -name 'beta.jar')
printf 'X' | dd of="$served/$changed" bs=1 seek=40 conv=notrunc status=none
rm "$served/$missing"
if canary >"$flow_work/canary.log" 2>&1; then
  cat "$flow_work/canary.log" >&2
  flow_fail "the canary passed a release with a changed and a missing jar"
fi
grep -q "/client-pack/$changed: SHA-256 " "$flow_work/canary.log" &&
  grep -q "/client-pack/$missing: missing (HTTP 404)" "$flow_work/canary.log" &&
  grep -q "2 faults as players receive the pack" "$flow_work/canary.log" ||
  { cat "$flow_work/canary.log" >&2; flow_fail "the canary's faults"; }
# A stale gzip copy: every updater, which asks for gzip, would get it instead of the envelope.
printf '{}' | gzip -c >"$served/manifest-v2.json.gz"
if canary >"$flow_work/canary.log" 2>&1; then
  cat "$flow_work/canary.log" >&2
  flow_fail "the canary passed a stale manifest-v2.json.gz"
fi
grep -q "differs from the envelope sent to a client that does not ask for gzip" "$flow_work/canary.log" ||
  { cat "$flow_work/canary.log" >&2; flow_fail "the canary's word on a stale manifest-v2.json.gz"; }
nginx_stop u

step "a full node: streams past the limit are turned away with 429, the envelope and the publisher still answer"
# One worker of 64 connections that takes 40 streams: the 50 streams below fill it past that.
full_port=$(free_port)
full_pub=$(free_port)
NGINX_WORKERS=1 NGINX_CONNECTIONS=64 NGINX_STREAM_LIMIT=40 nginx_start full "$full_port" "$full_pub" "$flow_work/pack"
python3 - "$full_port" 50 >"$flow_work/full.txt" 2>&1 <<'PY' &
import socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
held, answers = [], {}
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.sendall(b"GET /api/client-pack/events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n")
    status = s.recv(4096).split(b"\r\n", 1)[0].split()[1].decode()
    answers[status] = answers.get(status, 0) + 1
    held.append(s)
print(" ".join(f"{k}={v}" for k, v in sorted(answers.items())), flush=True)
time.sleep(600)  # held open until the step ends it
PY
holder=$!
flow_pids+=("$holder")
flow_wait "the 50 streams' answers" 120 grep -q '=' "$flow_work/full.txt"
[ "$(cat "$flow_work/full.txt")" = "200=40 429=10" ] ||
  flow_fail "a full node answered the streams: $(cat "$flow_work/full.txt")"
code=$(curl -s -o /dev/null -w '%{http_code}' -H 'Accept-Encoding: gzip' "http://127.0.0.1:$full_port/api/client-pack/manifest-v2")
[ "$code" = 200 ] || flow_fail "the envelope on a full node answered $code"
"$pack_tool" notify "$(nginx_publisher full)" --data "to a full node" --retry-for 0 >/dev/null ||
  flow_fail "notify to a full node"
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
forget_pid "$holder"
nginx_stop full

step "the ostrune-updater pinned to node A"
build_updater "$root/build/nchan" "$root"
flow_start_daemon 120 1064

# A stream watcher of our own beside the daemon, opened only now that nothing is left to build:
# it is ended by what it waits for (the message and a keep-alive comment), not by a clock.
stream="$flow_work/stream.txt"
curl -sN -i --max-time 600 -H 'Accept: text/event-stream' "$flow_origin/api/client-pack/events" \
  >"$stream" 2>/dev/null &
curl_pid=$!
flow_pids+=("$curl_pid")
flow_wait "the stream's first bytes" 120 grep -q '^: hi' "$stream"

step "publish --notify through nchan: the daemon converges to r1065"
make_jar beta.jar 2.0
publish_notify 1065 a
grep -q "sent event manifest_updated with data \"$flow_date-r1065\"" "$flow_work/publish.log" ||
  flow_fail "publish --notify did not report the message"
flow_wait "update to r1065" 120 verified_is CURRENT "$flow_date-r1065"
log_has "SSE event received: manifest_updated $flow_date-r1065" || flow_fail "the pass was not started by the event"
installed_as beta.jar "$flow_src/beta.jar" || flow_fail "r1065: beta.jar differs"

# nchan sends its keep-alive comment every 15 s of the stream.
flow_wait "the r1065 message on the watcher's stream" 120 grep -qx "data: $flow_date-r1065" "$stream"
flow_wait "a keep-alive comment on the watcher's stream" 120 grep -q '^:keep-alive' "$stream"
kill "$curl_pid" 2>/dev/null || true
wait "$curl_pid" 2>/dev/null || true
forget_pid "$curl_pid"
grep -qi '^content-type: text/event-stream' "$stream" || flow_fail "the stream's media type"
! grep -q 'sent before the stream' "$stream" || flow_fail "a message from before the stream was replayed"
grep -qx "data: $flow_date-r1065" "$stream" || flow_fail "the stream did not carry the r1065 message"
# A ping with a data line would start a pass in every daemon.
[ "$(grep -c '^data:' "$stream")" = 1 ] || flow_fail "the stream carried data besides the r1065 message"

step "node A continues a stopped download: the updater asks for the rest of a jar"
resume_game=$flow_work/resume-game
mkdir -p "$resume_game/mods"
beta_sum=$(sha256sum <"$flow_src/beta.jar" | cut -c1-64)
beta_size=$(stat -c %s "$flow_src/beta.jar")
half=$((beta_size / 2))
code=$(curl -s -o /dev/null -D "$got" -w '%{http_code}' -r "$half-" "$flow_origin/client-pack/mods-v2/$beta_sum/beta.jar")
[ "$code" = 206 ] && grep -qi "^content-range: bytes $half-$((beta_size - 1))/$beta_size" "$got" ||
  flow_fail "a range of a jar answered $code: $(cat "$got")"
head -c "$half" "$flow_src/beta.jar" >"$resume_game/mods/.ostrune-v2-$beta_sum.part"
flow_game=$resume_game flow_data=$resume_game/ostrune-background-updater manual_run 0 "the continued download"
flow_game=$resume_game flow_data=$resume_game/ostrune-background-updater \
  log_has "download continues: beta.jar from byte $half of $beta_size" || flow_fail "the download did not continue"
cmp -s "$resume_game/mods/beta.jar" "$flow_src/beta.jar" || flow_fail "the continued beta.jar differs"
[ -z "$(ls -A "$resume_game/mods" | grep '\.part$')" ] || flow_fail "a partial download was left"

step "nginx restarts under the open stream: the daemon reconnects with its back-off"
drops=$(log_count "SSE disconnected")
connects=$(log_count "SSE connected")
nginx_stop a
flow_wait "the daemon to see the stream end" 120 log_count_above "SSE disconnected" "$drops"
# The stream that was open is retried after 2 s; that attempt meets no server and doubles the wait.
flow_wait "a reconnect attempt that fails while nginx is down" 120 log_has "; reconnect in 4s"
nginx_start a "$port_a" "$pub_a" "$flow_work/pack"
flow_wait "the daemon's reconnect" 120 log_count_above "SSE connected" "$connects"
log_has "SSE disconnected: EOF; reconnect in 2s" || flow_fail "the first reconnect wait was not 2s"
make_jar alpha.jar 2.0
publish_notify 1066 a
flow_wait "update to r1066" 120 verified_is CURRENT "$flow_date-r1066"
installed_as alpha.jar "$flow_src/alpha.jar" || flow_fail "r1066: alpha.jar differs"

step "two nodes sharing one Redis: a publish on node B reaches the daemon on node A"
redis_port=$(free_port)
redis_start "$redis_port"
connects=$(log_count "SSE connected")
nginx_stop a
nginx_start a "$port_a" "$pub_a" "$flow_work/pack" "$redis_port"
port_b=$(free_port)
origin_b="http://127.0.0.1:$port_b"
nginx_start b "$port_b" "$(free_port)" "$flow_work/pack" "$redis_port"
flow_wait "the daemon's reconnect to node A" 120 log_count_above "SSE connected" "$connects"
# Node A registers its subscriber in Redis shortly after the stream opens, and a publish before
# that is not heard. The publisher's answer counts the subscribers of every node; an event of
# another name passes the daemon by.
subscribed() {
  curl -s -X POST -H 'X-EventSource-Event: probe' --data probe "$(nginx_publisher b)" |
    grep -q '^active subscribers: [1-9]'
}
flow_wait "node B to count the subscriber on node A" 120 subscribed
make_jar gamma.jar 1.0
publish_notify 1067 b
flow_wait "update to r1067" 120 verified_is CURRENT "$flow_date-r1067"
flow_wait "mods folder of r1067" 120 mods_are alpha.jar beta.jar gamma.jar
log_has "SSE event received: manifest_updated $flow_date-r1067" || flow_fail "r1067 did not come as an event"
# The shipped Redis channel says so, and notify does not print its count as open streams.
grep -q "the subscriber count of a Redis channel is not the number of open streams" "$flow_work/publish.log" ||
  flow_fail "notify through a Redis channel: $(cat "$flow_work/publish.log")"
echo "nchan: the daemon converged through nchan (r1065), after an nginx restart (r1066) and from node B through Redis (r1067)"

step "a publish with a spread: the daemon waits a random part of it, then converges"
make_jar alpha.jar 3.0
publish_notify 1068 b --spread 3s
grep -q "sent event manifest_updated with data \"$flow_date-r1068 spread=3s\"" "$flow_work/publish.log" ||
  flow_fail "publish --spread did not put the spread into the event: $(cat "$flow_work/publish.log")"
flow_wait "update to r1068" 120 verified_is CURRENT "$flow_date-r1068"
log_has "SSE event spread over 3s: the pass starts in " || flow_fail "the daemon did not spread its pass"

step "Redis restarts under the open streams: the notify is tried again, then nginx restarts as the docs say"
# A stream of our own on node B beside the daemon's on node A: both must hear every publish.
stream_b="$flow_work/stream-b.txt"
curl -sN --max-time 600 -H 'Accept: text/event-stream' "$origin_b/api/client-pack/events" >"$stream_b" 2>/dev/null &
curl_b=$!
flow_pids+=("$curl_b")
flow_wait "node B's stream" 120 grep -q '^: hi' "$stream_b"
redis_stop "$redis_port"
redis_start "$redis_port"
make_jar beta.jar 3.0
publish_notify 1069 b
flow_wait "update to r1069 after the Redis restart" 120 verified_is CURRENT "$flow_date-r1069"
flow_wait "the r1069 message on node B's stream" 120 grep -qx "data: $flow_date-r1069" "$stream_b"
echo "nchan: after the Redis restart: $(grep -c 'trying again in' "$flow_work/publish.log" || true) notify tries were refused before one was taken"
# With Redis, a configuration change is a restart of nginx, not a reload: after a restart a reload
# sends nchan's new workers into a crash loop.
connects=$(log_count "SSE connected")
nginx_stop a
nginx_start a "$port_a" "$pub_a" "$flow_work/pack" "$redis_port"
flow_wait "the daemon's reconnect to node A" 120 log_count_above "SSE connected" "$connects"
# Node A's channel is live in Redis once a probe published on node B reaches a stream on node A
# (the daemon passes an event of this name by).
stream_a="$flow_work/stream-a.txt"
curl -sN --max-time 600 -H 'Accept: text/event-stream' "$flow_origin/api/client-pack/events" >"$stream_a" 2>/dev/null &
curl_a=$!
flow_pids+=("$curl_a")
probes=0
heard_on_a() {
  probes=$((probes + 1))
  curl -s -o /dev/null -X POST -H 'X-EventSource-Event: probe' --data "probe-$probes" "$(nginx_publisher b)"
  sleep 0.2
  grep -q '^data: probe-' "$stream_a"
}
flow_wait "node A's channel in Redis" 120 heard_on_a
make_jar gamma.jar 3.0
publish_notify 1070 b
flow_wait "update to r1070 after the restart" 120 verified_is CURRENT "$flow_date-r1070"
flow_wait "the r1070 message on node B's stream" 120 grep -qx "data: $flow_date-r1070" "$stream_b"
for pid in "$curl_a" "$curl_b"; do
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  forget_pid "$pid"
done
grep -qx "data: $flow_date-r1070" "$stream_a" || flow_fail "node A's stream did not carry r1070"
for node in a b; do
  ! grep -q 'exited on signal' "$(nginx_log "$node" error.log)" ||
    flow_fail "a worker of node $node crashed: $(grep 'exited on signal' "$(nginx_log "$node" error.log)" | head -n 3)"
done
echo "nchan: every stream heard r1069 after the Redis restart and r1070 after the documented nginx restart"

step "the fleet measurement, short form"
FLEET_DAEMONS=5 FLEET_STREAMS=200 FLEET_LIMIT_SECONDS=300 PACK_TOOL="$pack_tool" \
  bash bench/deploy/fleet.sh "$root/build/nchan" | sed -n '/^== fleet figures/,$p'
