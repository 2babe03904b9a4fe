#!/usr/bin/env bash
# End to end with the real binaries: the ostrune-pack of the test run's tree build/ci/, and an
# ostrune-updater built in build/e2e/ pinned to a throw-away key and a loopback pack server. After
# the demo's flow, -version and -h, then the manual run's other exit codes: 3 while a daemon holds
# the writer lock, 1 when the pass fails.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
source "$root/scripts/lib/test_flow.sh"
pack_tool=$(test_pack_tool)
flow_run "$pack_tool" "$root/build/e2e"
server_pid=${flow_pids[0]}

step "-version and -h of the pinned updater, and the manual run's first line"
flow_check_names

step "manual run, exit 3: a daemon holds the writer lock"
rm -f "$flow_data/background-updater.properties"
passes=$(log_count "reason=daemon start")
"$flow_updater" -daemon -game-dir "$flow_game" &
daemon=$!
flow_pids+=("$daemon")
flow_wait "the daemon's first pass" 120 log_count_above "reason=daemon start" "$passes"
flow_wait "the daemon's first pass to end" 120 verified_is CURRENT "$flow_date-r1066"
status_before=$(cat "$flow_data/verified-status.properties")
manual_lines=$(log_count "manual run")
manual_run 3 "busy lock"
[ "$(cat "$flow_data/verified-status.properties")" = "$status_before" ] ||
  flow_fail "busy lock: the verified status changed"
[ "$(log_count "manual run")" = "$manual_lines" ] || flow_fail "busy lock: the manual run logged"
kill "$daemon"
wait "$daemon" 2>/dev/null || true

step "manual run, exit 1: the pack server is gone"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
manual_run 1 "no server"
[ "$(prop "$flow_data/verified-status.properties" state)" = ERROR ] ||
  flow_fail "no server: verified status is not ERROR"
prop "$flow_data/verified-status.properties" message | grep -q '^Ошибка защищённого обновления: ' ||
  flow_fail "no server: the error message is not the player's"
log_has "[ERROR] manifest check failed: " || flow_fail "no server: no error line in the log"
mods_are alpha.jar beta.jar delta.jar || flow_fail "no server: mods folder changed"
echo "e2e: every step reached its expected state; manual run exit codes 0, 3 and 1 as expected"
