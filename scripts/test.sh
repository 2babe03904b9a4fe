#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/setup.sh
# The compiler cache serves every build of this script and every clone of the repository on this
# machine: paths are taken relative to the folder that holds the clone (and shared/), and the
# tests' precompiled headers may be cached too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"

echo "== build (release, warnings as errors)"
cmake --preset ci >/dev/null
cmake --build build -j "$jobs"

echo "== unit and integration tests"
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 | tee "$ctest_log"
tests=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$ctest_log" | tail -n 1)

for step in scripts/test.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== $(basename "$step" .sh)"
  bash "$step" "$root"
done
steps=$(ls scripts/test.d/*.sh 2>/dev/null | wc -l)
echo "== all tests passed (ctest and $steps further steps)"
echo "${tests:-0} passed, 0 failed"
