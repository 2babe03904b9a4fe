#!/usr/bin/env bash
# A start with nothing to do (the companion search without -own-jar, then a "manual run" pass
# over an already-current pack) set against the work it cannot skip, all measured in this run,
# the sides taking turns, each the best of its runs, every file read from the page cache:
#   1. 6,900 small jars (16 KiB each): start and pass against `openssl dgst -sha256` over the
#      same files (goal: at most 1.5 times);
#   2. 1,000 jars of 1 GiB in all: the pass against the same (goal: at most 1.05 times);
#   3. with a Windows build: the exe's start and pass over the 1,000 jars under Wine against the
#      Linux build's (goal: at most 1.5 times);
#   4. with bench_signed built: the largest manifest's verification against Ed25519, Base64 and a
#      simdjson parse (goal: at most 1.3 times), so that one run prints every core ratio.
# Usage: bench/sync/compare_pass.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
#   (defaults build/ and build-windows/; each needs its bin/pass_timing; without the Windows one,
#   line 3 is left out). SYNC_BENCH_RUNS (default 3) sets the turns.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
timing=${1:-$root/build}/bin/pass_timing
signed=${1:-$root/build}/bin/bench_signed
exe=${2:-$root/build-windows}/bin/pass_timing.exe
[ -x "$timing" ] || { echo "no $timing: build the pass_timing target first" >&2; exit 1; }
runs=${SYNC_BENCH_RUNS:-3}
source "$root/scripts/lib/wine_prefix.sh"
with_wine=false
[ -f "$exe" ] && [ -x "$wine" ] && with_wine=true

work=$(mktemp -d)
cleanup() {
  if $with_wine; then "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if $with_wine; then
  # A prefix of this run's own; its wineserver is ended for this prefix only, however the run
  # ends.
  wine_prefix_begin "$work/prefix"
  wine_prefix_boot
fi

best() { sort -g | head -n 1; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
now() { date +%s.%N; }
# Seconds of one openssl run over the pack's jars.
dgst() {
  local start
  start=$(now)
  openssl dgst -sha256 "$1"/game/mods/*.jar >/dev/null
  awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.6f\n", b - a }'
}
winpath() { printf 'Z:%s' "${1//\//\\}"; }

"$timing" make-pack "$work/small" 6900 $((6900 * 16384))
"$timing" make-pack "$work/large" 1000 1073741824
cat "$work"/small/game/mods/*.jar "$work"/large/game/mods/*.jar >/dev/null

small_dgst=() small_start=() large_dgst=() large_pass=() large_start=() wine_start=()
for _ in $(seq "$runs"); do
  small_dgst+=("$(dgst "$work/small")")
  read -r start pass < <("$timing" pass "$work/small" 3)
  small_start+=("$(calc "$start + $pass")")
  large_dgst+=("$(dgst "$work/large")")
  read -r start pass < <("$timing" pass "$work/large" 3)
  large_pass+=("$pass")
  large_start+=("$(calc "$start + $pass")")
  if $with_wine; then
    read -r start pass < <("$wine" "$exe" pass "$(winpath "$work/large")" 3 | tr -d '\r')
    wine_start+=("$(calc "$start + $pass")")
  fi
done

report() {  # label, ours, theirs, goal
  local ours theirs
  ours=$(printf '%s\n' "${!2}" | best)
  theirs=$(printf '%s\n' "${!3}" | best)
  printf '%-44s %8.3f s against %8.3f s: ratio %6.2f (goal <= %s)\n' "$1" "$ours" "$theirs" \
    "$(calc "$ours / $theirs")" "$4"
}
echo "== best of $runs, sides taking turns"
report "6,900 small jars: start and pass / openssl" 'small_start[@]' 'small_dgst[@]' 1.5
report "1,000 jars, 1 GiB: pass / openssl" 'large_pass[@]' 'large_dgst[@]' 1.05
if $with_wine; then
  report "1,000 jars, 1 GiB: start and pass, Wine / Linux" 'wine_start[@]' 'large_start[@]' 1.5
fi
if [ -x "$signed" ]; then
  echo "== the largest manifest's verification, medians of 21 turns"
  "$signed" --compare-floor 21 | tail -n 2
fi
