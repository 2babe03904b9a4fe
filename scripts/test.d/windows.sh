#!/usr/bin/env bash
# Cross-builds the updater and the unit tests for 64-bit Windows with mingw-w64 (the windows
# preset: build/windows/, unpinned) and runs the tests under Wine. Usage: windows.sh [repo root].
# Fails when the build or any test fails.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build=$root/build/windows

source "$root/scripts/lib/wine_prefix.sh"
[ -x "$wine" ] || { echo "windows: wine64 not found (scripts/setup.sh installs it)" >&2; exit 1; }

(cd "$root" && cmake --preset windows >/dev/null)
# Every test program the Windows build defines, and the updater itself.
mapfile -t tests < <(cmake --build "$build" --target help | sed -n 's/^\(test_[a-z_]*\): .*/\1/p')
cmake --build "$build" -j "$(nproc)" --target ostrune-updater "${tests[@]}"

# The run's prefix is kept in the build tree, so that the next run finds it made. Its wineserver
# is ended for this prefix only, however the run ends.
wine_prefix_begin "$build/wine-prefix"
trap '"$wineserver" -k 2>/dev/null || true' EXIT
[ -d "$WINEPREFIX/drive_c/windows" ] || echo "windows: creating the Wine prefix"
wine_prefix_boot
# The daemon's hidden window, which receives the end of the session and WM_CLOSE, needs it.
wine_prefix_null_graphics

status=0
for t in "${tests[@]}"; do
  echo "windows: $t"
  timeout 600 "$wine" "$build/bin/$t.exe" --gtest_brief=1 || { echo "windows: $t failed" >&2; status=1; }
done
exit $status
