#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz preset: clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs them all at once, each on a copy of its seed corpus tests/fuzz/corpus/<name>/:
# envelope_fuzz for 60 s, every other <name>_fuzz for 30 s, so the step takes about a minute of
# wall time whatever the number of targets. Among them are the differential targets patterns_fuzz,
# zip_listing_fuzz and json_record_fuzz, which fail on any answer that differs from RE2's,
# libzip's or that of the nlohmann/json reader the program's JSON reader replaced. Fails when a
# target crashes or a sanitizer reports; the input that did it is kept in
# build/fuzz/crashes/<name>/. FUZZ_SECONDS=<n> sets every run's length (local use);
# FUZZ_BUILD_DIR=<dir> builds elsewhere than build/fuzz/.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
cd "$root"
build=${FUZZ_BUILD_DIR:-build/fuzz}

source scripts/lib/fuzz_build.sh
fuzz_build "$build"
targets=("${fuzz_targets[@]}")

work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  seconds=30
  [ "$name" = envelope ] && seconds=60
  seconds=${FUZZ_SECONDS:-$seconds}
  corpus="$work/corpus-$name"
  mkdir -p "$corpus" "$work/artifacts-$name"
  if [ -d "tests/fuzz/corpus/$name" ]; then
    cp -R "tests/fuzz/corpus/$name/." "$corpus/"
  fi
  echo "fuzz: $target for ${seconds}s"
  "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts-$name/" "$corpus" >"$work/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  name=${target%_fuzz}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    echo "fuzz: $target: ${runs:-?} runs, corpus $(ls "$work/corpus-$name" | wc -l) inputs"
  else
    tail -n 60 "$work/$target.log"
    mkdir -p "$build/crashes/$name"
    cp -R "$work/artifacts-$name/." "$build/crashes/$name/"
    echo "fuzz: $target failed; inputs kept in $build/crashes/$name/" >&2
    failed=1
  fi
done
pids=()
[ "$failed" = 0 ] || exit 1
echo "fuzz: all targets ran without a finding"
