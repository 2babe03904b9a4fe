#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the tests. Exits non-zero on any failure.
# Usage: scripts/test.sh [STEP...]. Without steps: the release build and its ctest run, then every
# step in scripts/test.d/. With steps, only those, in the order given: "ctest" is the release build
# and its ctest run, any other name the step scripts/test.d/<name>.sh. A failed step does not stop
# the ones after it; the closing line counts the ctest tests and the steps together.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

steps=("$@")
if [ ${#steps[@]} -eq 0 ]; then
  steps=(ctest)
  for script in scripts/test.d/*.sh; do
    [ -e "$script" ] && steps+=("$(basename "$script" .sh)")
  done
fi
for step in "${steps[@]}"; do
  if [ "$step" != ctest ] && [ ! -f "scripts/test.d/$step.sh" ]; then
    echo "test.sh: no step '$step' (ctest or one of: $(cd scripts/test.d && ls ./*.sh | sed 's|^\./||; s|\.sh$||' | tr '\n' ' '))" >&2
    exit 2
  fi
done

bash scripts/setup.sh
# The compiler cache serves every build of this script and every clone of the repository on this
# machine: paths are taken relative to the folder that holds the clone (and shared/), and the
# tests' precompiled headers may be cached too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"

passed=0
failed=0
failed_names=()
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT

source scripts/lib/test_tree.sh

# The release build (warnings as errors) and every unit and integration test; each test counts.
run_ctest() {
  echo "== build (release, warnings as errors, in build/ci/)"
  cmake --preset ci >/dev/null
  cmake --build "$test_tree" -j "$jobs"
  echo "== unit and integration tests"
  local status=0
  ctest --test-dir "$test_tree" --output-on-failure -j "$jobs" --timeout 300 | tee "$ctest_log" || status=$?
  local total bad
  total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$ctest_log" | tail -n 1)
  bad=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1/p' "$ctest_log" | tail -n 1)
  if [ -z "$total" ]; then
    # No summary: ctest itself failed.
    failed=$((failed + 1))
    failed_names+=(ctest)
    return
  fi
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  if [ "$status" -ne 0 ] || [ "$bad" -ne 0 ]; then failed_names+=(ctest); fi
}

run_started=$SECONDS
for step in "${steps[@]}"; do
  started=$SECONDS
  if [ "$step" = ctest ]; then
    run_ctest
    echo "== ctest done in $((SECONDS - started)) s"
    continue
  fi
  echo "== $step"
  if bash "scripts/test.d/$step.sh" "$root"; then
    passed=$((passed + 1))
    echo "== $step passed in $((SECONDS - started)) s"
  else
    failed=$((failed + 1))
    failed_names+=("$step")
    echo "== $step FAILED after $((SECONDS - started)) s" >&2
  fi
done

if [ "$failed" -eq 0 ]; then
  echo "== all tests passed (${steps[*]}) in $((SECONDS - run_started)) s"
else
  echo "== failed: ${failed_names[*]}" >&2
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
