# Sourced by scripts/test.sh and the step scripts: the test run's own release tree, build/ci/
# (the ci preset: warnings as errors, no pack server origin and no pinned key), so that a build/
# that a user configured, pinned or not, is neither used nor changed by a test run.
# test_tree_build TARGET...: configures the tree when it is not yet and builds the targets; the
# build's output is shown only when it fails.
# test_pack_tool: prints the ostrune-pack to use: PACK_TOOL when set, else the tree's, built first.
# windows_test_program: prints the windows step's test_platform.exe, whose child modes the Wine
# steps use (a stand-in game, a CA put into the store, a close message), built first in
# build/windows/ when that step has not run.
test_tree=$root/build/ci

test_tree_build() {
  local out
  if ! out=$({ [ -f "$test_tree/build.ninja" ] || (cd "$root" && cmake --preset ci); } 2>&1 &&
             cmake --build "$test_tree" --target "$@" -j "$(nproc)" 2>&1); then
    printf '%s\n' "$out" | tail -n 60 >&2
    echo "building $* in $test_tree failed" >&2
    return 1
  fi
}

test_pack_tool() {
  if [ -n "${PACK_TOOL:-}" ]; then
    printf '%s\n' "$PACK_TOOL"
  else
    test_tree_build ostrune-pack && printf '%s\n' "$test_tree/bin/ostrune-pack"
  fi
}

windows_test_program() {
  [ -f "$root/build/windows/build.ninja" ] || (cd "$root" && cmake --preset windows >/dev/null)
  cmake --build "$root/build/windows" --target test_platform -j "$(nproc)" >/dev/null &&
    printf '%s\n' "$root/build/windows/bin/test_platform.exe"
}
