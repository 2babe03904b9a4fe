#!/usr/bin/env bash
# Crash consistency over every call of an update pass: the pass (installs, replaces, deletes) is
# killed with SIGKILL right before each system call that an uninterrupted pass makes, one kill per
# fresh game directory, and each kill is followed by a normal pass. After every kill each jar in
# the mods folder is an old or a verified new one and the stored manifest and verified status are
# whole; after the follow-up pass the folder is the new revision. Uses test_reliability of the
# test run's tree build/ci/ (ctest runs the same test with 240 seeded kills before and after calls).
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
cd "$root"
source scripts/lib/test_tree.sh
test_tree_build test_reliability

out=$(mktemp)
trap 'rm -f "$out"' EXIT
OSTRUNE_CRASH_SWEEP=1 "$test_tree/bin/test_reliability" --gtest_filter='CrashConsistency.*' \
  --gtest_brief=1 | tee "$out"
if grep -q 'SKIPPED' "$out"; then
  echo "crash: skipped, this machine cannot trace child processes"
else
  echo "crash: every kill point left the mods folder consistent and the next pass converged"
fi
