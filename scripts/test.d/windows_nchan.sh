#!/usr/bin/env bash
# The real ostrune-updater.exe under Wine against the production engine it will meet: nginx with
# the nchan module serving deploy/nginx/ over HTTPS (a certificate for localhost from a test CA
# that is put into the Wine prefix's current-user root store), and a Wine daemon of an
# ostrune-updater.exe built in build/windows-nchan/ pinned to a throw-away key and
# https://localhost:PORT. The daemon converges after publish --notify, and again after nginx
# restarted under its open stream. Skipped, saying why, only when nginx or the nchan module is
# not installed.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
source "$root/scripts/lib/test_flow.sh"
source scripts/lib/nchan_nodes.sh
nchan_skip_missing windows_nchan

step "nginx with nchan serves a pack over HTTPS for localhost"
# A test program of the windows step's tree puts a CA into the store (its child mode trust-ca).
trust_program=$(windows_test_program)
pack_tool=$(test_pack_tool)
flow_begin "$pack_tool"
make_jar alpha.jar 1.0
make_jar beta.jar 1.0
publish 1064
tls="$flow_work/tls"
mkdir -p "$tls"
# A CA with its proper extensions and a separate server certificate: Wine's chain check refuses
# a self-signed server certificate even from the store, and matches no IP address in one.
printf '%s\n' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature,keyEncipherment \
  extendedKeyUsage=serverAuth subjectAltName=DNS:localhost >"$tls/leaf.cnf"
(cd "$tls" &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=ostrune-nchan-test-ca \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
  openssl req -newkey rsa:2048 -nodes -keyout key.pem -out leaf.csr -subj /CN=localhost &&
  openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile leaf.cnf -out leaf.pem &&
  cat leaf.pem ca.pem >chain.pem && openssl x509 -in ca.pem -outform der -out ca.der) >/dev/null 2>&1 ||
  flow_fail "making the test CA and the localhost certificate"
export NGINX_TLS_CERT="$tls/chain.pem" NGINX_TLS_KEY="$tls/key.pem"
port=$(free_port)
pub=$(free_port)
nginx_start a "$port" "$pub" "$flow_work/pack"
flow_origin="https://localhost:$port"
curl -sf --cacert "$tls/ca.pem" -o /dev/null "$flow_origin/api/client-pack/manifest-v2" ||
  flow_fail "no envelope at $flow_origin"

step "ostrune-updater.exe pinned to the run's key and $flow_origin"
# The windows preset's compiler flags (FLOW_WERROR), so the compiler cache serves every file but
# the settings.
build_updater "$root/build/windows-nchan" "$root" windows
exe=$flow_updater
flow_wine_begin
"$wine" "$trust_program" trust-ca "$(winpath "$tls/ca.der")" | grep -q '^trusted' ||
  flow_fail "the test CA did not go into the prefix's root store"

step "the Wine daemon over HTTPS: publish --notify through nchan, then an nginx restart"
"$wine" "$exe" -daemon -game-dir "$(winpath "$flow_game")" &
flow_daemon=$!
flow_pids+=("$flow_daemon")
flow_wait "event stream connection" 120 log_has "SSE connected"
flow_wait "daemon start pass" 120 verified_is CURRENT "$flow_date-r1064"
log_has "proxy: " || flow_fail "the start-up lines do not say which proxy choice is in force"
make_jar beta.jar 2.0
publish_notify 1065 a
flow_wait "update to r1065" 120 verified_is CURRENT "$flow_date-r1065"
log_has "SSE event received: manifest_updated $flow_date-r1065" || flow_fail "r1065 did not come as an event"
installed_as beta.jar "$flow_src/beta.jar" || flow_fail "r1065: beta.jar differs"

drops=$(log_count "SSE disconnected")
connects=$(log_count "SSE connected")
nginx_stop a
flow_wait "the daemon to see the stream end" 120 log_count_above "SSE disconnected" "$drops"
logged_before=$(wc -l <"$(nginx_log a access.log)")
nginx_start a "$port" "$pub" "$flow_work/pack"
flow_wait "the daemon's reconnect" 180 log_count_above "SSE connected" "$connects"
make_jar alpha.jar 2.0
publish_notify 1066 a
flow_wait "update to r1066" 120 verified_is CURRENT "$flow_date-r1066"
log_has "SSE event received: manifest_updated $flow_date-r1066" || flow_fail "r1066 did not come as an event"
installed_as alpha.jar "$flow_src/alpha.jar" || flow_fail "r1066: alpha.jar differs"
mods_are alpha.jar beta.jar || flow_fail "mods folder of r1066"

echo "background.enabled=false" >"$flow_data/background-updater.properties"
flow_wait "daemon stop" 60 process_ended "$flow_daemon"
wait "$flow_daemon" || flow_fail "the daemon exited with $?"
forget_pid "$flow_daemon"
echo "windows_nchan: ostrune-updater.exe converged over HTTPS through nchan (r1065) and after an nginx restart (r1066)"
# Schannel resumes sessions by itself on Windows; what Wine's does is shown, not held against it.
# The log's last field is "r" for a resumed handshake.
nginx_stop a
echo "windows_nchan: TLS sessions resumed after the restart: $(tail -n "+$((logged_before + 1))" "$(nginx_log a access.log)" |
  awk '$2 ~ /manifest-v2$|events$/ { n++; if ($5 == "r") r++ } END { printf "%d of %d requests", r, n }') (Wine's Schannel)"
