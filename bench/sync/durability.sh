#!/usr/bin/env bash
# What the durability flushes cost on a first install of a 300-jar pack from a loopback server:
# the pass's own time, and beside it the same files written by a plain loop without and with a
# flush of each file and of the folder (the work the flushes add to the pass).
# Usage: bench/sync/durability.sh [BUILD_DIR]   (default: build; needs its bin/sync_bench)
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
count=${SYNC_BENCH_JARS:-300}
total=${SYNC_BENCH_BYTES:-314572800}
# On the disk the game would use, not a tmpfs, where a flush costs nothing.
parent=${SYNC_BENCH_DIR:-$root/build}

echo "== first install: $count jars, $total bytes, under $parent ($(df -T "$parent" | awk 'NR==2 {print $2}'))"
for i in $(seq "$runs"); do
  work=$(mktemp -d "$parent/durability.XXXXXX")
  read -r pass plain flushed < <("$bench" install "$work" "$count" "$total")
  rm -rf "$work"
  awk -v p="$pass" -v a="$plain" -v b="$flushed" -v i="$i" 'BEGIN {
    printf "run %d: install pass %.3f s; same files written %.3f s without flushes, %.3f s with (%.3f s, %.1f%% of the pass)\n",
      i, p, a, b, b - a, 100 * (b - a) / p }'
done
