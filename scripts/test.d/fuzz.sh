#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz preset: clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each on a copy of its seed corpus tests/fuzz/corpus/<name>/: envelope_fuzz for 60 s,
# every other <name>_fuzz for 30 s. Fails when a target crashes or a sanitizer reports; the input
# that did it is kept in build-fuzz/crashes/. FUZZ_SECONDS=<n> shortens every run (local use).
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
cd "$root"

cmake --preset fuzz >/dev/null
targets=()
for source in tests/fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build build-fuzz --target "${targets[@]}" -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
  if ! "build-fuzz/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/artifacts-$name/" "$corpus" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    mkdir -p build-fuzz/crashes
    cp -R "$work/artifacts-$name/." build-fuzz/crashes/
    echo "fuzz: $target failed; inputs kept in build-fuzz/crashes/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$work/$target.log" || true
done
echo "fuzz: all targets ran without a finding"
