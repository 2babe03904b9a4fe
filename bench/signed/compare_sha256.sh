#!/usr/bin/env bash
# Sets the hashing rate of matchesSigned against `openssl dgst -sha256` on the same 256 MiB jar,
# in the same run, and prints both rates and their ratio (goal: 0.90 or more).
#   bench/signed/compare_sha256.sh [build dir, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bench="$build/bin/bench_signed"
[ -x "$bench" ] || { echo "build bench_signed first: cmake --build $build --target bench_signed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jar="$work/big.jar"
"$bench" --make-jar "$jar" 256
bytes=$(stat -c %s "$jar")
runs=5

# Both read the file from the page cache: warm it once, then take the best of $runs runs each.
cat "$jar" >/dev/null
ours=$("$bench" --time-match "$jar" "$runs")
best=0
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  openssl dgst -sha256 "$jar" >/dev/null
  elapsed=$(($(date +%s%N) - start))
  if [ "$best" -eq 0 ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
done
best=$(awk -v ns="$best" 'BEGIN { printf "%.6f", ns / 1e9 }')

awk -v b="$bytes" -v ours="$ours" -v theirs="$best" 'BEGIN {
  printf "matchesSigned   %8.1f MiB/s (%.3f s)\n", b / ours / 1048576, ours
  printf "openssl dgst    %8.1f MiB/s (%.3f s)\n", b / theirs / 1048576, theirs
  printf "ratio           %8.2f (matchesSigned rate / openssl rate)\n", theirs / ours
}'
