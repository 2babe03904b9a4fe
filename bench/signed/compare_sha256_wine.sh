#!/usr/bin/env bash
# The Windows build's signed-module timings under Wine: the hashing rate of matchesSigned against
# native `openssl dgst -sha256` on the same 256 MiB jar in the same run (best of 5 each, from the
# page cache), and the verification time of the largest valid manifest (median of 9 runs).
#   bench/signed/compare_sha256_wine.sh [Windows build dir, default build-windows]
# Build first: cmake --build build-windows --target timing_signed
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/signed/openssl_rate.sh"
build=${1:-$root/build-windows}
exe="$build/bin/timing_signed.exe"
[ -f "$exe" ] || { echo "build timing_signed first: cmake --build $build --target timing_signed" >&2; exit 1; }
source "$root/scripts/lib/wine_prefix.sh"

work=$(mktemp -d)
# A prefix of this run's own; its wineserver is ended for this prefix only, however the run ends.
wine_prefix_begin "$work/prefix"
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
wine_prefix_boot
# libgcrypt's Windows entropy gatherer notes, on every key generation, that Wine keeps no disk
# statistics; that line is left out.
run() { timeout 600 "$wine" "$exe" "$@" 2> >(grep -v "diskperf -y" >&2) | tr -d '\r'; }

jar="$work/big.jar"
winjar="Z:${jar//\//\\}"
run --make-jar "$winjar" 256
runs=5
cat "$jar" >/dev/null
ours=$(run --time-match "$winjar" "$runs")
compareWithOpenssl "$jar" "$ours" "$runs" "matchesSigned (Wine)"

read -r entries payload median fastest < <(run --time-verify 9)
printf "largest manifest      %d entries, %d payload bytes: median %.1f ms, best %.1f ms (Wine)\n" \
  "$entries" "$payload" "$median" "$fastest"
