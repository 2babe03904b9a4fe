#!/usr/bin/env bash
# End to end under Wine: the real ostrune-updater.exe, built in build/windows-e2e/ pinned to a
# throw-away key and a loopback pack server, against `ostrune-pack serve` on Linux. The game
# directory's Windows path has Cyrillic letters and spaces and is longer than 260 characters.
# Manual run, -version and -h, exit 3 while a Wine daemon holds the writer lock, the daemon taking
# an event, an update that waits while a Wine game process runs, -after-exit of that process, and
# the daemon stopped by WM_CLOSE from a second Wine program; then the daemon once more with Wine's
# default graphics driver and no display, a manual run while another program holds the log, and a
# mods folder that is a Unix symbolic link.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
source "$root/scripts/lib/test_flow.sh"
# The stand-in game: a Wine program that writes its own Windows process id to the game marker.
game_program=$(windows_test_program)
pack_tool=$(test_pack_tool)

step "a pack on a Linux pack server; ostrune-updater.exe pinned to its key and origin"
flow_begin "$pack_tool"
make_jar alpha.jar 1.0
make_jar beta.jar 1.0
make_jar gamma.jar 1.0
publish 1064
start_server
server_pid=${flow_pids[-1]}
# The windows preset's compiler flags (FLOW_WERROR), so the compiler cache serves every file but
# the settings.
build_updater "$root/build/windows-e2e" "$root" windows
exe=$flow_updater
flow_wine_begin
long="$flow_work/Игрок с пробелами"
while [ "$(printf '%s' "$(winpath "$long/.minecraft")" | wc -m)" -le 270 ]; do
  long="$long/папка с длинным именем"
done
flow_game="$long/.minecraft"
flow_data="$flow_game/ostrune-background-updater"
mkdir -p "$flow_game/mods"
wgame=$(winpath "$flow_game")
say "   game directory ($(printf '%s' "$wgame" | wc -m) characters): $wgame"

updater() { "$wine" "$exe" "$@"; }

# start_child NAME FD MODE ARGUMENT: the Wine test program in MODE, running until its input, held
# open on descriptor FD, closes; its output goes to $flow_work/NAME-out, its Linux pid to
# child_pid.
start_child() {
  rm -f "$flow_work/$1-in" && mkfifo "$flow_work/$1-in"
  "$wine" "$game_program" "$3" "$4" <"$flow_work/$1-in" >"$flow_work/$1-out" 2>&1 &
  child_pid=$!
  flow_pids+=("$child_pid")
  eval "exec $2>\"\$flow_work/$1-in\""
}

# start_game: the stand-in game runs until its input closes (end_game); game_pid is its Windows id.
start_game() {
  start_child game 7 game "$(winpath "$flow_data/game-running.pid")"
  game_linux_pid=$child_pid
  game_started() { grep -q '^running [0-9]*' "$flow_work/game-out"; }
  flow_wait "the Wine game process" 120 game_started
  game_pid=$(sed -n 's/^running \([0-9]*\).*/\1/p' "$flow_work/game-out")
}
end_game() {
  exec 7>&-
  wait "$game_linux_pid" 2>/dev/null || true
}

step "manual run: installs the pack into the long Cyrillic path and removes an unlisted jar"
cp "$flow_src/alpha.jar" "$flow_game/mods/old-unlisted.jar"
manual_run 0 "first install"
verified_is CURRENT "$flow_date-r1064" || flow_fail "manual run: verified status is not CURRENT r1064"
mods_are alpha.jar beta.jar gamma.jar || flow_fail "manual run: mods folder"
installed_as beta.jar "$flow_work/src-r1064/beta.jar" || flow_fail "manual run: beta.jar differs"

step "-version and -h of the pinned exe, and the manual run's first line"
flow_check_names

step "daemon: a new revision arrives over the event stream; a manual run meanwhile exits 3"
# Programs started in the background never hold the write end of the game's input (fd 7), or
# the game would never end.
updater -daemon -game-dir "$wgame" 7>&- &
daemon=$!
flow_pids+=("$daemon")
flow_wait "event stream connection" 120 background_is sse_connected
flow_wait "daemon start pass" 120 log_has "reason=daemon start"
manual_run 3 "busy lock"
flow_event_update 120

step "the Wine game runs: the next revision waits as ready files and lands when the game ends"
flow_ready_while_game start_game
flow_applied_after_game end_game

step "background updating off: the daemon stops by itself"
echo "background.enabled=false" >"$flow_data/background-updater.properties"
flow_wait "daemon stop" 120 process_ended "$daemon"
wait "$daemon" || flow_fail "the daemon exited with $?"

step "-after-exit PID: a pass during the game prepares, the after-exit mode applies at its end"
start_game
make_jar beta.jar 3.0
publish 1067
manual_run 0 "pass while the game runs"
verified_is RESTART_REQUIRED "$flow_date-r1067" || flow_fail "after-exit: no RESTART_REQUIRED"
updater -after-exit "$game_pid" -game-dir "$wgame" 7>&- &
after=$!
flow_pids+=("$after")
sleep 1
process_ended "$after" && flow_fail "the after-exit mode did not wait for the game"
end_game
flow_wait "after-exit mode to end" 120 process_ended "$after"
wait "$after" || flow_fail "the after-exit mode exited with $?"
verified_is CURRENT "$flow_date-r1067" || flow_fail "after-exit: not applied"
installed_as beta.jar "$flow_work/src-r1067/beta.jar" || flow_fail "r1067: beta.jar differs"
step "a close message from another Wine program stops the daemon as switching it off does"
echo "background.enabled=true" >"$flow_data/background-updater.properties"
stops=$(log_count "daemon stopped: ")
starts=$(log_count "native background updater started")
updater -daemon -game-dir "$wgame" &
daemon=$!
flow_pids+=("$daemon")
# The window comes after the start is logged; the second program waits for it.
flow_wait "daemon start" 120 log_count_above "native background updater started" "$starts"
daemon_windows_pid=$(head -n 1 "$flow_data/daemon-running.pid")
"$wine" "$game_program" close-window "$daemon_windows_pid" | grep -q '^posted' ||
  flow_fail "the second program found no window of the daemon"
flow_wait "daemon stop" 120 process_ended "$daemon"
wait "$daemon" || flow_fail "the daemon exited with $?"
[ ! -e "$flow_data/daemon-running.pid" ] || flow_fail "the daemon marker was left behind"
[ "$(log_count "daemon stopped: WM_CLOSE received")" = 1 ] &&
  [ "$(log_count "daemon stopped: ")" = $((stops + 1)) ] ||
  flow_fail "the log does not say once that WM_CLOSE stopped the daemon"

step "the default graphics driver and no display: the daemon logs its start first and takes an event"
# As on a player's machine set up without Wine's null driver: the hidden window cannot be made,
# which must neither delay nor precede the start. The driver is chosen when the prefix's desktop
# starts, so the wineserver starts again after it is unset.
"$wine" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1
wine_prefix_restart
mv "$flow_data/background-updater.log" "$flow_work/log-before-no-display"
updater -daemon -game-dir "$wgame" &
daemon=$!
flow_pids+=("$daemon")
flow_wait "daemon start" 120 log_has "native background updater started"
head -n 1 "$flow_data/background-updater.log" | grep -q '\[INFO\] native background updater started' ||
  flow_fail "without a display the first log line is not the start-up line"
flow_wait "event stream connection" 120 log_has "SSE connected"
flow_wait "the missing stop window reported" 120 log_has "[ERROR] stop requests: "
! log_has "stop requests: CreateWindowExW: Success" || flow_fail "the stop window's failure says Success"
make_jar beta.jar 4.0
publish 1068
flow_wait "update to r1068 without a display" 120 verified_is CURRENT "$flow_date-r1068"
installed_as beta.jar "$flow_work/src-r1068/beta.jar" || flow_fail "r1068: beta.jar differs"
echo "background.enabled=false" >"$flow_data/background-updater.properties"
flow_wait "daemon stop" 120 process_ended "$daemon"
wait "$daemon" || flow_fail "the daemon exited with $?"
echo "background.enabled=true" >"$flow_data/background-updater.properties"

step "a reader that holds the log without write sharing costs its lines, not the run's time"
start_child holder 8 hold-file "$(winpath "$flow_data/background-updater.log")"
holder=$child_pid
log_held() { grep -q '^held' "$flow_work/holder-out"; }
flow_wait "the log holder" 120 log_held
lines=$(wc -l <"$flow_data/background-updater.log")
started=$(date +%s.%N)
manual_run 0 "a manual run while the log is held"
echo "   manual run with the log held: $(awk "BEGIN { print $(date +%s.%N) - $started }") s"
[ "$(wc -l <"$flow_data/background-updater.log")" = "$lines" ] || flow_fail "lines reached a held log"
exec 8>&-
wait "$holder" 2>/dev/null || true
manual_run 0 "a manual run once the log is free"
[ "$(wc -l <"$flow_data/background-updater.log")" -gt "$lines" ] || flow_fail "the freed log took no line"

step "a download cut short by the server is a transfer error, and only its partial joins the mods folder"
# The pack server's port now answers from a server that sends every jar's full length but only
# half its bytes, then closes the connection.
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
port=${flow_origin##*:}
python3 -c '
import http.server, os, sys
root, port = sys.argv[1], int(sys.argv[2])
class Cut(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        if self.path == "/api/client-pack/manifest-v2":
            name = "manifest-v2.json"
        elif self.path.startswith("/client-pack/mods-v2/") and ".." not in self.path:
            name = self.path[len("/client-pack/"):]
        else:
            self.send_error(404)
            return
        try:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data[:len(data) // 2] if name.endswith(".jar") else data)
        self.close_connection = True
    def log_message(self, fmt, *args):
        sys.stderr.write("GET %s\n" % self.path)
http.server.ThreadingHTTPServer(("127.0.0.1", port), Cut).serve_forever()
' "$flow_work/pack" "$port" 2>"$flow_work/cut-server.log" &
flow_pids+=($!)
cut_up() { curl -sf -o /dev/null "$flow_origin/api/client-pack/manifest-v2"; }
flow_wait "the cutting server on port $port" 120 cut_up
make_jar epsilon.jar 1.0
publish 1069
manual_run 1 "a cut download"
log_has "Transferred a partial file" || flow_fail "a cut download: the log does not name a partial transfer"
! log_has "epsilon.jar: SHA-256/JAR verification failed" ||
  flow_fail "a cut download was blamed on the file"
# What arrived stays beside the listed jars, named by the entry's digest, for the next pass to go on.
cut_partial=".ostrune-v2-$(sha256sum "$flow_src/epsilon.jar" | cut -d' ' -f1).part"
mods_are alpha.jar beta.jar delta.jar "$cut_partial" || flow_fail "a cut download changed the mods folder"
[ "$(stat -c %s "$flow_game/mods/$cut_partial")" -eq $(($(stat -c %s "$flow_src/epsilon.jar") / 2)) ] ||
  flow_fail "a cut download: the partial does not hold the bytes that arrived"

step "a mods folder that is a Unix symbolic link is refused, as on Linux"
linked="$flow_work/linked-game"
mkdir -p "$linked" "$flow_work/elsewhere"
ln -s "$flow_work/elsewhere" "$linked/mods"
code=0
updater -game-dir "$(winpath "$linked")" || code=$?
[ "$code" = 1 ] || flow_fail "a linked mods folder: the manual run exited with $code, not 1"
grep -qF "manifest check failed: invalid updater directory" \
  "$linked/ostrune-background-updater/background-updater.log" ||
  flow_fail "a linked mods folder was not refused"
[ -z "$(ls -A "$flow_work/elsewhere")" ] || flow_fail "the link's target was written"

echo "windows_e2e: every step under Wine reached its expected state"
