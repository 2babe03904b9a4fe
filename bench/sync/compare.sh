#!/usr/bin/env bash
# Sets a signed download against a reference tool, both measured in this run on this machine: a
# 1 GiB signed download from a loopback server vs `curl -o` from the same server (goal: at least
# 80% of curl's rate), with the downloading process's peak resident memory (goal: under 20 MiB).
# The pass over an already-current pack is compare_pass.sh's.
# Usage: bench/sync/compare.sh [BUILD_DIR]   (default: build; needs its bin/sync_bench)
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
total=${SYNC_BENCH_BYTES:-1073741824}

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

best() { sort -g | head -n 1; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
now() { date +%s.%N; }

echo "== signed download of one $total-byte jar over loopback"
mkdir -p "$work/serve" "$work/into"
read -r size digest < <("$bench" make-jar "$work/serve/big.jar" "$total")
"$bench" serve "$work/serve" "$work/port" &
server=$!
while [ ! -s "$work/port" ]; do sleep 0.05; done
origin="http://127.0.0.1:$(cat "$work/port")"
curl_times=()
dl_times=()
check_times=()
rss=()
for _ in $(seq "$runs"); do
  start=$(now)
  curl -sS -o "$work/into/curl.out" "$origin/big.jar"
  curl_times+=("$(calc "$(now) - $start")")
  rm -f "$work/into/curl.out"
  read -r took kib check < <("$bench" download "$origin" /big.jar "$size" "$digest" \
    "$work/into/big.jar.ostrune-v2-ready")
  dl_times+=("$took")
  check_times+=("$check")
  rss+=("$kib")
  rm -f "$work/into/big.jar.ostrune-v2-ready"
done
curl_s=$(printf '%s\n' "${curl_times[@]}" | best)
dl_s=$(printf '%s\n' "${dl_times[@]}" | best)
check_s=$(printf '%s\n' "${check_times[@]}" | best)
rss_max=$(printf '%s\n' "${rss[@]}" | sort -g | tail -n 1)
mib() { calc "$size / $1 / 1048576"; }
printf 'curl -o          %8.3f s  %8.1f MiB/s\n' "$curl_s" "$(mib "$curl_s")"
printf 'downloadSigned   %8.3f s  %8.1f MiB/s (download, SHA-256 and jar check)\n' \
  "$dl_s" "$(mib "$dl_s")"
printf 'rate ratio       %8.3f (goal >= 0.80)\n' "$(calc "$curl_s / $dl_s")"
transfer_s=$(calc "$dl_s - $check_s")
printf '  of which: check %8.3f s (matchesSigned reads the whole file again)\n' "$check_s"
printf '  transfer alone  %8.3f s  %8.1f MiB/s, ratio %.3f\n' "$transfer_s" "$(mib "$transfer_s")" \
  "$(calc "$curl_s / $transfer_s")"
printf 'peak resident    %8.1f MiB (goal < 20)\n' "$(calc "$rss_max / 1024")"
