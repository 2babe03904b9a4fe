#!/usr/bin/env bash
# The manual run of the real ostrune-updater binary, pinned to a throw-away key and a loopback pack
# server, and its exit codes: 0 once the pack is installed, 3 while another process holds the game
# directory's writer lock, 1 when the pass fails. (The daemon and the game's lifecycle are e2e.sh's.)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"
# OSTRUNE_PACK_TOOL names another ostrune-pack than the one scripts/test.sh builds in build/.
[ -n "${OSTRUNE_PACK_TOOL:-}" ] || [ -x build/bin/ostrune-pack ] ||
  cmake --build build --target ostrune-pack >/dev/null

FLOW_QUIET=1
source scripts/lib/pack_flow.sh

flow_begin "${OSTRUNE_PACK_TOOL:-$root/build/bin/ostrune-pack}"
make_jar alpha.jar 1.0
make_jar beta.jar 1.0
publish 1064
start_server
server_pid=${flow_pids[-1]}
build_updater "$root/build-manual-run" "$root"

# manual_run EXPECTED_CODE WHAT: one manual run, which must exit with EXPECTED_CODE.
manual_run() {
  local code=0
  "$flow_updater" -game-dir "$flow_game" || code=$?
  [ "$code" = "$1" ] || flow_fail "$2: the manual run exited with $code, not $1"
}

step "manual run, exit 0: the pack installed and an unlisted jar removed"
cp "$flow_src/alpha.jar" "$flow_game/mods/unlisted.jar"
manual_run 0 "install"
verified_is CURRENT "$flow_date-r1064" || flow_fail "install: verified status is not CURRENT"
mods_are alpha.jar beta.jar || flow_fail "install: mods folder"
installed_as alpha.jar "$flow_work/src-r1064/alpha.jar" || flow_fail "install: alpha.jar differs"
installed_as beta.jar "$flow_work/src-r1064/beta.jar" || flow_fail "install: beta.jar differs"
log_has "signed manifest $flow_date-r1064: expected=2 missing=2 reason=manual run" ||
  flow_fail "install: no summary line in the log"

step "manual run, exit 3: a daemon holds the writer lock"
"$flow_updater" -daemon -game-dir "$flow_game" &
daemon=$!
flow_pids+=("$daemon")
daemon_passed() { log_has "reason=daemon start" && verified_is CURRENT "$flow_date-r1064"; }
flow_wait "the daemon's first pass" 30 daemon_passed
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
mods_are alpha.jar beta.jar || flow_fail "no server: mods folder changed"
echo "manual run: exit codes 0, 3 and 1 as expected"
