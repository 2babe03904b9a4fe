# Sourced by the sync benchmarks with their BUILD_DIR argument: root, bench (that tree's
# bin/sync_bench, default build/; the run stops when it is not built) and runs, how often each
# side is measured (SYNC_BENCH_RUNS, default 3).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bench=${1:-$root/build}/bin/sync_bench
[ -x "$bench" ] || { echo "no $bench: build the sync_bench target first" >&2; exit 1; }
runs=${SYNC_BENCH_RUNS:-3}
