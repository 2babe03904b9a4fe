#!/usr/bin/env bash
# Kills under Wine: the real ostrune-updater.exe (built in build/windows-kills/, pinned to a
# throw-away key and a loopback pack server) runs an update pass that downloads, replaces and
# deletes jars (about thirty, three of them large), and its process is killed (SIGKILL of its Wine
# process, which ends it as abruptly as TerminateProcess) after a random delay drawn across the
# whole of an uninterrupted pass. Each kill starts from a fresh copy of the old revision's game
# directory. After every kill: each jar under a listed name is the old one or the verified new one,
# each ready file is the verified new jar, no listed jar is missing, and the stored manifest is one
# of the two envelopes. Then a normal pass must converge: CURRENT, exactly the listed jars with
# their bytes, and no ready, download or temporary file left.
#
# Usage: windows_kills.sh [ROOT]. OSTRUNE_WINE_KILLS (12) kills; OSTRUNE_WINE_KILL_SEED replays a
# run's delays; OSTRUNE_WINE_KILL_FIGURES=FILE writes the figures there as well.
# scripts/reliability/wine_kills.sh runs the long form.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
source "$root/scripts/lib/test_flow.sh"
pack_tool=$(test_pack_tool)
kills=${OSTRUNE_WINE_KILLS:-12}
seed=${OSTRUNE_WINE_KILL_SEED:-$(( $(date +%s) % 32768 ))}

# make_large_jar NAME LABEL MIB: a mod jar that also holds MIB MiB of random bytes, stored.
make_large_jar() {
  make_jar "$1" "$2"
  local dir
  dir=$(mktemp -d "$flow_work/large.XXXXXX")
  mkdir -p "$dir/assets"
  head -c $(($3 * 1048576)) /dev/urandom >"$dir/assets/data.bin"
  (cd "$dir" && zip -q -0 "$flow_src/$1" assets/data.bin)
  rm -rf "$dir"
}
# hashes REVISION: "NAME SHA256" of every jar of that revision, sorted by name.
hashes() { (cd "$flow_work/src-r$1" && sha256sum -- *.jar | awk '{print $2, $1}' | sort); }

step "two revisions: r1064 installed, r1065 changes 9 jars, adds 9, removes 6, keeps 8"
flow_begin "$pack_tool"
for i in $(seq -w 1 20); do make_jar "mod$i.jar" 1.0; done
make_large_jar large1.jar 1.0 12
make_large_jar large2.jar 1.0 12
publish 1064
cp "$flow_work/pack/manifest-v2.json" "$flow_work/envelope-1064.json"
start_server
build_updater "$root/build/windows-kills" "$root" windows
exe=$flow_updater
flow_wine_begin

template=$flow_work/template
flow_game=$template flow_data=$template/ostrune-background-updater
mkdir -p "$template/mods"
timeout 300 "$wine" "$exe" -game-dir "$(winpath "$template")" || flow_fail "installing r1064 exited with $?"
flow_game=$template flow_data=$template/ostrune-background-updater verified_is CURRENT "$flow_date-r1064" ||
  flow_fail "the old revision is not installed"

for i in $(seq -w 7 14); do make_jar "mod$i.jar" 2.0; done
for i in $(seq -w 15 20); do rm "$flow_src/mod$i.jar"; done
for i in $(seq -w 1 8); do make_jar "new$i.jar" 1.0; done
make_large_jar large1.jar 2.0 12
make_large_jar large3.jar 1.0 16
publish 1065
cp "$flow_work/pack/manifest-v2.json" "$flow_work/envelope-1065.json"
declare -A old_hash new_hash
while read -r name sum; do old_hash[$name]=$sum; done < <(hashes 1064)
while read -r name sum; do new_hash[$name]=$sum; done < <(hashes 1065)
new_names=()
for name in "${!new_hash[@]}"; do [ "$name" = "$flow_companion" ] || new_names+=("$name"); done

game=$flow_work/game
flow_game=$game
flow_data=$game/ostrune-background-updater
wgame=$(winpath "$game")
fresh_game() { rm -rf "$game" && cp -a "$template" "$game"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

problems=0
problem() { # KILL TEXT: counts it, keeps the game directory of the first few for inspection
  problems=$((problems + 1))
  echo "windows_kills: kill $1: $2" >&2
  [ "$problems" -gt 5 ] || cp -a "$game" "$flow_work/problem-$1-$problems"
}

# check_after_kill KILL: what a kill at any moment may leave, and nothing else. Sets parts, readies.
check_after_kill() {
  local k=$1 name sum
  parts=0 readies=0
  for name in "${!old_hash[@]}"; do
    [ -z "${new_hash[$name]:-}" ] || [ -e "$game/mods/$name" ] || problem "$k" "listed jar $name is missing"
  done
  while IFS= read -r name; do
    case $name in
      .ostrune-v2-*.part) parts=$((parts + 1)); continue ;;
    esac
    sum=$(sha256sum <"$game/mods/$name" | cut -c1-64)
    case $name in
      *.ostrune-v2-ready)
        readies=$((readies + 1))
        [ "$sum" = "${new_hash[${name%.ostrune-v2-ready}]:-}" ] ||
          problem "$k" "ready file $name is not the verified new jar" ;;
      *)
        [ "$sum" = "${new_hash[$name]:-}" ] || [ "$sum" = "${old_hash[$name]:-}" ] ||
          problem "$k" "$name is neither the old jar nor the verified new one" ;;
    esac
  done < <(ls -A "$game/mods")
  cmp -s "$flow_data/verified-manifest-v2.json" "$flow_work/envelope-1064.json" ||
    cmp -s "$flow_data/verified-manifest-v2.json" "$flow_work/envelope-1065.json" ||
    problem "$k" "the stored manifest is neither envelope"
}

# check_converged KILL: after the follow-up pass. Sets leftovers (files beyond the listed jars).
check_converged() {
  local k=$1 name
  leftovers=$(($(ls -A "$game/mods" | wc -l) - ${#new_hash[@]}))
  leftovers=$((leftovers + $(ls -A "$flow_data" | grep -c '^\.verified-.*\.tmp$' || true)))
  verified_is CURRENT "$flow_date-r1065" || problem "$k" "the follow-up pass did not leave r1065 CURRENT"
  mods_are "${new_names[@]}" || problem "$k" "after the follow-up pass: $(ls -A "$game/mods" | tr '\n' ' ')"
  for name in "${!new_hash[@]}"; do
    [ "$(sha256sum <"$game/mods/$name" 2>/dev/null | cut -c1-64)" = "${new_hash[$name]}" ] ||
      problem "$k" "after the follow-up pass $name is not the new jar"
  done
  cmp -s "$flow_data/verified-manifest-v2.json" "$flow_work/envelope-1065.json" ||
    problem "$k" "after the follow-up pass the stored manifest is not r1065"
}

run_pass() { timeout 300 "$wine" "$exe" -game-dir "$wgame"; }

step "an uninterrupted pass, timed: the range the kill delays are drawn from"
pass_ms=0
for _ in 1 2; do
  fresh_game
  started=$(now_ms)
  run_pass || flow_fail "an uninterrupted pass exited with $?"
  elapsed=$(($(now_ms) - started))
  [ "$elapsed" -le "$pass_ms" ] || pass_ms=$elapsed
  check_converged timing
done
[ "$problems" -eq 0 ] || flow_fail "an uninterrupted pass did not converge"
echo "   a pass takes up to ${pass_ms} ms under Wine; $kills kills, seed $seed"

step "$kills kills at random moments, each followed by a normal pass"
served_from=$(wc -l <"$flow_work/server.log")
RANDOM=$seed
declare -A phase_count
landed=0 missed=0 killed_with_parts=0 killed_with_readies=0 max_leftovers=0
for k in $(seq 1 "$kills"); do
  fresh_game
  delay_ms=$(( (RANDOM * 32768 + RANDOM) % pass_ms ))
  "$wine" "$exe" -game-dir "$wgame" &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  # A pass that already ended is a zombie until it is waited for, and a kill of it "succeeds".
  if [ "$(sed 's/.*) //; s/ .*//' "/proc/$pid/stat" 2>/dev/null)" != Z ] && kill -KILL "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null || true
    landed=$((landed + 1))
    state=$(prop "$flow_data/verified-status.properties" state)
    if [ "$state" = CURRENT ] && verified_is CURRENT "$flow_date-r1064"; then state=start-up; fi
    [ "$state" != CURRENT ] || state=finishing
    phase_count[$state]=$((${phase_count[$state]:-0} + 1))
  else
    code=0
    wait "$pid" || code=$?
    [ "$code" = 0 ] || problem "$k" "a pass that was not killed exited with $code"
    missed=$((missed + 1))
  fi
  check_after_kill "$k"
  [ "$parts" -eq 0 ] || killed_with_parts=$((killed_with_parts + 1))
  [ "$readies" -eq 0 ] || killed_with_readies=$((killed_with_readies + 1))
  code=0
  run_pass || code=$?
  [ "$code" = 0 ] || problem "$k" "the follow-up pass exited with $code"
  check_converged "$k"
  [ "$leftovers" -le "$max_leftovers" ] || max_leftovers=$leftovers
done

phases=""
for state in start-up CHECKING DOWNLOADING APPLYING finishing ERROR RESTART_REQUIRED; do
  [ -z "${phase_count[$state]:-}" ] || phases+="$state ${phase_count[$state]}, "
done
# The bytes each jar answer sent, as the pack server logs them, against what one pass needs.
served=$(tail -n "+$((served_from + 1))" "$flow_work/server.log" |
  awk '/ GET \/client-pack\/mods-v2\// && / 20[06] [0-9]+ bytes$/ { s += $(NF - 1) } END { print s + 0 }')
needed=0
for name in "${!new_hash[@]}"; do
  [ "${new_hash[$name]}" = "${old_hash[$name]:-}" ] || needed=$((needed + $(stat -c %s "$flow_work/src-r1065/$name")))
done
figures="kills: $kills (seed $seed, delays drawn from 0 to ${pass_ms} ms); landed in a running pass: $landed; pass already over: $missed
landed by the verified status at the kill: ${phases%, }
kills that left download files: $killed_with_parts; that left ready files: $killed_with_readies
files left beyond the listed jars after the follow-up pass: at most $max_leftovers; problems: $problems
jar bytes served over the kills and their follow-up passes: $served = $(awk -v s="$served" -v n="$needed" -v k="$kills" 'BEGIN { printf "%.3f", s / (n * k) }') x the $needed bytes of changed jars a pass needs, per kill"
printf '%s\n' "$figures"
[ -z "${OSTRUNE_WINE_KILL_FIGURES:-}" ] || printf '%s\n' "$figures" >"$OSTRUNE_WINE_KILL_FIGURES"
[ "$problems" -eq 0 ] || flow_fail "$problems problems after kills (replay with OSTRUNE_WINE_KILL_SEED=$seed)"
[ "$landed" -gt 0 ] || flow_fail "no kill landed in a running pass"
echo "windows_kills: every kill left the mods folder consistent and the next pass converged"
