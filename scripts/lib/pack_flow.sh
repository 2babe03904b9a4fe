# The pack flow that scripts/demo.sh shows and scripts/test.d/e2e.sh checks: a throw-away key, a
# pack of generated mod jars served on loopback by `ostrune-pack serve`, an ostrune-updater built
# pinned to that key and origin, then a manual run, the daemon taking a new revision from the event
# stream, and an update that waits as ready files while a game runs and lands when it ends.
#
# Source it, then call: flow_run PACK_TOOL UPDATER_BUILD_DIR. Other checks can build their own
# flow from flow_begin, make_jar, publish, start_server, build_updater, its steps (manual_run,
# flow_event_update, flow_ready_while_game, flow_applied_after_game) and the state tests.
# FLOW_QUIET=1 prints only the step titles (and everything when a step fails). FLOW_WERROR=1 builds
# the pinned updater with the test tree's flags (warnings as errors), so that the compiler cache
# serves every file of it but the one that holds the pinned settings.

source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"

flow_quiet=${FLOW_QUIET:-0}
flow_cmake_args=()
[ "${FLOW_WERROR:-0}" != 1 ] || flow_cmake_args=(-DOSTRUNE_WERROR=ON)
flow_pids=()
flow_wine=()  # what runs the pinned updater: nothing for Linux, Wine for ostrune-updater.exe
flow_work=""
flow_log_seen=0
flow_server_seen=0

say() { [ "$flow_quiet" = 1 ] || printf '%s\n' "$*"; }
step() { printf '\n== %s\n' "$*"; }

flow_cleanup() {
  local status=$?
  local pid
  for pid in "${flow_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${flow_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$flow_work" ]; then
    if [ "$status" -eq 0 ]; then
      rm -rf "$flow_work"
    else
      echo "kept for inspection: $flow_work" >&2
    fi
  fi
}

flow_fail() {
  echo "FAILED: $*" >&2
  if [ -n "$flow_work" ]; then
    echo "--- mods folder" >&2
    ls -la "$flow_game/mods" >&2 2>/dev/null || true
    for f in verified-status.properties background-status.properties background-updater.log; do
      echo "--- $f" >&2
      cat "$flow_game/ostrune-background-updater/$f" >&2 2>/dev/null || true
    done
    echo "--- pack server" >&2
    tail -n 40 "$flow_work/server.log" >&2 2>/dev/null || true
  fi
  exit 1
}

# flow_wait WHAT SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds, or fails the run
# after SECONDS. The condition is what ends the wait; SECONDS is only an outer limit, generous so
# that a slow or loaded machine is never taken for a fault.
flow_wait() {
  local what=$1 limit=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || flow_fail "no $what within ${limit}s"
    sleep 0.2
  done
}

# The value of KEY in a properties file; empty when the file or the key is missing.
prop() { sed -n "s/^$2=//p" "$1" 2>/dev/null | head -n 1; }

verified_is() { # STATE VERSION
  [ "$(prop "$flow_data/verified-status.properties" state)" = "$1" ] &&
    [ "$(prop "$flow_data/verified-status.properties" pack_version)" = "$2" ]
}
background_is() { [ "$(prop "$flow_data/background-status.properties" state)" = "$1" ]; }
log_has() { grep -qF -- "$1" "$flow_data/background-updater.log" 2>/dev/null; }
log_count() { grep -cF -- "$1" "$flow_data/background-updater.log" 2>/dev/null || true; }
log_count_above() { [ "$(log_count "$1")" -gt "$2" ]; }
process_ended() { ! kill -0 "$1" 2>/dev/null; }

# mods_are NAME...: the mods folder holds exactly these names and the companion jar, which every
# revision of the pack lists.
mods_are() {
  [ "$(ls -A "$flow_game/mods" | sort)" = "$(printf '%s\n' "$@" "$flow_companion" | sort)" ]
}
# installed_as NAME SOURCE: the installed jar has the bytes of SOURCE (a jar of the pack).
installed_as() { cmp -s "$flow_game/mods/$1" "$2"; }

show_state() {
  [ "$flow_quiet" = 1 ] && return 0
  echo "   mods folder:"
  ls -1A "$flow_game/mods" | sed 's/^/     /'
  echo "   verified status: state=$(prop "$flow_data/verified-status.properties" state)" \
    "pack_version=$(prop "$flow_data/verified-status.properties" pack_version)" \
    "message=$(prop "$flow_data/verified-status.properties" message)"
  local details
  details=$(prop "$flow_data/verified-status.properties" details)
  [ -z "$details" ] || echo "     details: $details"
  echo "   new lines in the updater's log:"
  new_lines "$flow_data/background-updater.log" "$flow_log_seen"
  flow_log_seen=$(wc -l <"$flow_data/background-updater.log")
  echo "   new requests at the pack server:"
  new_lines "$flow_work/server.log" "$flow_server_seen" | grep -v 'listening on' || true
  flow_server_seen=$(wc -l <"$flow_work/server.log")
}

new_lines() { # FILE LINES_ALREADY_SHOWN
  local lines
  lines=$(tail -n "+$(($2 + 1))" "$1")
  if [ -n "$lines" ]; then printf '%s\n' "$lines" | sed 's/^/     /'; else echo "     (none)"; fi
}
# The number of manifest requests the pack server has answered.
manifest_requests() { grep -c 'GET /api/client-pack/manifest-v2' "$flow_work/server.log" || true; }

# make_jar NAME LABEL [CLASS]: a small Forge mod jar in the pack's source folder; LABEL sets its
# bytes; CLASS (a path such as com/example/Main.class) is added as an entry when given.
make_jar() {
  local dir
  dir=$(mktemp -d "$flow_work/jar.XXXXXX")
  mkdir -p "$dir/META-INF"
  printf 'modLoader="javafml"\nloaderVersion="[47,)"\nlicense="MIT"\n[[mods]]\nmodId="%s"\nversion="%s"\ndisplayName="Demo %s"\n' \
    "${1%.jar}" "$2" "$1" >"$dir/META-INF/mods.toml"
  local entries=(META-INF)
  if [ -n "${3:-}" ]; then
    mkdir -p "$dir/$(dirname "$3")"
    printf '\xca\xfe\xba\xbe' >"$dir/$3"
    entries+=("${3%%/*}")
  fi
  rm -f "$flow_src/$1"
  (cd "$dir" && zip -q -X -r "$flow_src/$1" "${entries[@]}")
  rm -rf "$dir"
}

# say_output COMMAND...: runs it, shows its output indented, fails the run when it fails.
say_output() {
  local out
  out=$("$@" 2>&1) || { echo "$out" >&2; flow_fail "$*"; }
  say "$(printf '%s\n' "$out" | sed 's/^/   /')"
}

publish() { # REVISION
  say_output "$flow_pack" publish --mods "$flow_src" --revision "$1" --date "$flow_date" \
    --key "$flow_work/key/private-key.pem" --dir "$flow_work/pack"
  cp -r "$flow_src" "$flow_work/src-r$1"  # what each installed jar must equal
}

start_server() {
  "$flow_pack" serve --dir "$flow_work/pack" --listen 127.0.0.1:0 >"$flow_work/server.log" 2>&1 &
  flow_pids+=($!)
  server_listening() { grep -q 'listening on http://127.0.0.1:[0-9]*' "$flow_work/server.log"; }
  flow_wait "pack server" 120 server_listening
  flow_origin=$(grep -o 'http://127.0.0.1:[0-9]*' "$flow_work/server.log" | head -n 1)
}

# build_updater BUILD_DIR ROOT [windows] [CMAKE_ARGUMENTS...]: the updater pinned to the flow's key
# and origin, for Linux or (with "windows") as ostrune-updater.exe from the mingw-w64 cross build;
# in flow_updater. The arguments are added to the configure step; FLOW_BUILD_TARGETS names more
# targets to build.
build_updater() {
  local dir=$1 src=$2 started=$SECONDS cross=() exe=""
  shift 2
  if [ "${1:-}" = windows ]; then
    cross=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake")
    exe=.exe
    shift
  fi
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRUNE_TESTS=OFF -DOSTRUNE_BENCH=OFF \
    "${cross[@]}" "${flow_cmake_args[@]}" \
    -DOSTRUNE_PACK_SERVER_ORIGIN="$flow_origin" -DOSTRUNE_PINNED_PUBLIC_KEY="$flow_public_key" "$@" \
    >"$flow_work/updater-build.log" 2>&1 &&
    cmake --build "$dir" --target ostrune-updater ${FLOW_BUILD_TARGETS:-} -j "$(nproc)" \
      >>"$flow_work/updater-build.log" 2>&1 ||
    { tail -n 40 "$flow_work/updater-build.log" >&2; flow_fail "building ostrune-updater$exe"; }
  flow_updater="$dir/bin/ostrune-updater$exe"
  say "   built $flow_updater in $((SECONDS - started))s"
}

# flow_wine_begin: a Wine prefix of the flow's own in its work folder (scripts/lib/wine_prefix.sh),
# with Wine's null graphics driver so that the daemon's hidden window exists without a display;
# its wineserver ends with the flow. winpath PATH prints PATH as Wine sees it (the host's root is
# drive Z:).
flow_wine_begin() {
  flow_wine=("$wine")
  wine_prefix_begin "$flow_work/wine-prefix"
  trap 'status=$?; "$wineserver" -k 2>/dev/null; (exit "$status"); flow_cleanup' EXIT
  wine_prefix_boot || flow_fail "a fresh Wine prefix"
  wine_prefix_null_graphics || flow_fail "the null graphics driver in the Wine prefix"
}
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# flow_begin PACK_TOOL: a fresh work folder (removed at exit unless the run failed) holding the
# pack's source folder, an empty game directory and a throw-away key; stops what the flow starts.
# flow_start_daemon SECONDS REVISION: starts the pinned daemon on the flow's game directory (its pid
# in flow_daemon, stopped with the flow) and waits up to SECONDS each for its event stream and for
# its start pass to leave revision REVISION current.
flow_start_daemon() {
  "$flow_updater" -daemon -game-dir "$flow_game" &
  flow_daemon=$!
  flow_pids+=("$flow_daemon")
  flow_wait "event stream connection" "$1" log_has "SSE connected"
  flow_wait "daemon start pass" "$1" verified_is CURRENT "$flow_date-r$2"
}

# manual_run EXPECTED_CODE WHAT: one manual run of the pinned updater on the flow's game directory
# (under Wine after flow_wine_begin), which must exit with EXPECTED_CODE.
manual_run() {
  local code=0 game=$flow_game
  [ "${#flow_wine[@]}" = 0 ] || game=$(winpath "$flow_game")
  "${flow_wine[@]}" "$flow_updater" -game-dir "$game" || code=$?
  [ "$code" = "$1" ] || flow_fail "$2: the manual run exited with $code, not $1"
}

# flow_check_names: the pinned updater's -version names its version, the flow's origin and the
# key id of the flow's key; its -h ends with the sentence on -runtime-jar; and a manual run that
# ran began with a line naming the same.
flow_check_names() {
  local key_id expected got help
  key_id=$(printf '%s' "$flow_public_key" | base64 -d | sha256sum | cut -d ' ' -f 1)
  expected=$(printf 'ostrune-updater 2.0.1\npack server=%s, key_id=%s' "$flow_origin" "$key_id")
  got=$("${flow_wine[@]}" "$flow_updater" -version) || flow_fail "-version exited with $?"
  [ "$got" = "$expected" ] || flow_fail "-version printed '$got', not '$expected'"
  help=$("${flow_wine[@]}" "$flow_updater" -h 2>&1) || flow_fail "-h exited with $?"
  grep -q '^-runtime-jar says where' <<<"$help" || flow_fail "-h lacks the sentence on -runtime-jar"
  log_has "manual run started, version=2.0.1, pack server=$flow_origin, key_id=$key_id" ||
    flow_fail "no manual run named its version, pack server and key id"
}

# flow_event_update SECONDS: publishes r1065 (beta.jar changed, gamma.jar removed) and waits up to
# SECONDS for the running daemon to apply it, started by the event stream.
flow_event_update() {
  make_jar beta.jar 2.0
  rm "$flow_src/gamma.jar"
  publish 1065
  flow_wait "update to r1065" "$1" verified_is CURRENT "$flow_date-r1065"
  flow_wait "mods folder of r1065" 120 mods_are alpha.jar beta.jar
  log_has "SSE event received: manifest_updated" || flow_fail "the pass was not started by the event"
  installed_as beta.jar "$flow_work/src-r1065/beta.jar" || flow_fail "r1065: beta.jar differs"
}

# flow_ready_while_game START_GAME...: with the daemon at r1065, runs START_GAME (it starts a game
# process and names it in the game marker), waits for the pass that the game's start causes, then
# publishes r1066 (alpha.jar changed, delta.jar added), which must wait as ready files beside the
# old jars.
flow_ready_while_game() {
  local passes
  passes=$(log_count "reason=Minecraft lifecycle changed")
  "$@"
  flow_wait "pass for the started game" 120 log_count_above "reason=Minecraft lifecycle changed" "$passes"
  make_jar alpha.jar 2.0
  make_jar delta.jar 1.0
  publish 1066
  flow_wait "RESTART_REQUIRED" 120 verified_is RESTART_REQUIRED "$flow_date-r1066"
  mods_are alpha.jar beta.jar alpha.jar.ostrune-v2-ready delta.jar.ostrune-v2-ready ||
    flow_fail "while the game runs: the mods folder should hold the ready files beside the old jars"
  installed_as alpha.jar "$flow_work/src-r1065/alpha.jar" || flow_fail "alpha.jar changed while the game ran"
}

# flow_applied_after_game END_GAME...: runs END_GAME (it ends the game of flow_ready_while_game);
# the daemon's pass for the game's end must apply r1066 from the stored manifest, without asking
# the pack server again.
flow_applied_after_game() {
  local passes fetched
  passes=$(log_count "reason=Minecraft lifecycle changed")
  fetched=$(manifest_requests)
  "$@"
  flow_wait "update applied after the game" 120 verified_is CURRENT "$flow_date-r1066"
  flow_wait "mods folder of r1066" 120 mods_are alpha.jar beta.jar delta.jar
  log_count_above "reason=Minecraft lifecycle changed" "$passes" || flow_fail "not applied by the lifecycle pass"
  installed_as alpha.jar "$flow_work/src-r1066/alpha.jar" || flow_fail "r1066: alpha.jar differs"
  installed_as delta.jar "$flow_work/src-r1066/delta.jar" || flow_fail "r1066: delta.jar differs"
  [ "$(manifest_requests)" = "$fetched" ] || flow_fail "the apply after the game asked the server again"
}

flow_begin() {
  flow_pack=$1
  flow_work=$(mktemp -d "${TMPDIR:-/tmp}/ostrune-flow.XXXXXX")
  flow_src="$flow_work/src"
  flow_game="$flow_work/game"
  flow_data="$flow_game/ostrune-background-updater"
  flow_date=$(date +%Y.%m.%d)
  trap flow_cleanup EXIT
  # The updater takes proxies from the environment; loopback must not go through one.
  export NO_PROXY="127.0.0.1,localhost${NO_PROXY:+,$NO_PROXY}" no_proxy="127.0.0.1,localhost${no_proxy:+,$no_proxy}"
  mkdir -p "$flow_src" "$flow_game/mods"
  # The pack carries the game-side companion, as a real one does: the updater deletes every jar
  # the pack does not list, and ostrune-pack refuses a pack without it.
  flow_companion=ostrune_background_updater.jar
  make_jar "$flow_companion" 1.0 com/ostrune/backgroundupdater/BackgroundUpdaterMain.class
  say_output "$flow_pack" keygen --out "$flow_work/key"
  flow_public_key=$(cat "$flow_work/key/public-key.txt")
}

# The demo's game: a plain process, named in the game marker while it runs.
flow_demo_game_marker() {
  echo "$flow_demo_game demo-session" >"$flow_data/game-running.pid"
  say "   game process $flow_demo_game; $flow_data/game-running.pid written"
}
flow_demo_game_end() {
  kill "$flow_demo_game"
  wait "$flow_demo_game" 2>/dev/null || true
  say "   game process $flow_demo_game ended"
}

flow_run() { # PACK_TOOL UPDATER_BUILD_DIR
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

  step "1. A throw-away signing key, a pack of the companion and three generated mod jars, a local pack server"
  flow_begin "$1"
  make_jar alpha.jar 1.0
  make_jar beta.jar 1.0
  make_jar gamma.jar 1.0
  publish 1064
  start_server
  say "   serving $flow_work/pack at $flow_origin"

  step "2. ostrune-updater pinned to this key and $flow_origin"
  build_updater "$2" "$root"

  step "3. Manual run: ostrune-updater -game-dir GAME installs the pack and removes an unlisted jar"
  cp "$flow_src/alpha.jar" "$flow_game/mods/old-unlisted.jar"
  say "   before: $(ls "$flow_game/mods")"
  manual_run 0 "manual run"
  verified_is CURRENT "$flow_date-r1064" || flow_fail "manual run: verified status is not CURRENT r1064"
  mods_are alpha.jar beta.jar gamma.jar || flow_fail "manual run: mods folder"
  installed_as beta.jar "$flow_work/src-r1064/beta.jar" || flow_fail "manual run: beta.jar differs"
  show_state

  step "4. Daemon: a new revision (beta.jar changed, gamma.jar removed) arrives over the event stream"
  "$flow_updater" -daemon -game-dir "$flow_game" &
  flow_daemon=$!
  flow_pids+=("$flow_daemon")
  flow_wait "event stream connection" 120 background_is sse_connected
  flow_wait "daemon start pass" 120 log_has "reason=daemon start"
  flow_event_update 120
  show_state

  step "5. The game runs: the next revision (alpha.jar changed, delta.jar added) waits as ready files"
  sleep 600 &
  flow_demo_game=$!
  flow_pids+=("$flow_demo_game")
  flow_ready_while_game flow_demo_game_marker
  show_state

  step "6. The game ends: the daemon applies the prepared update from the stored manifest"
  flow_applied_after_game flow_demo_game_end
  say "   applied without asking the pack server: the ready files passed their checks again"
  show_state

  step "7. Background updating switched off in the settings: the daemon stops by itself"
  echo "background.enabled=false" >"$flow_data/background-updater.properties"
  flow_wait "daemon stop" 120 process_ended "$flow_daemon"
  wait "$flow_daemon" || flow_fail "the daemon exited with $?"
  [ ! -e "$flow_data/daemon-running.pid" ] || flow_fail "the daemon marker is still there"
  say "   daemon exited with 0 and removed its marker"
  show_state
}
