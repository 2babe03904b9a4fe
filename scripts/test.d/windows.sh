#!/usr/bin/env bash
# Cross-builds the updater and the unit tests for 64-bit Windows with mingw-w64 (the windows
# preset: build/windows/, unpinned) and runs the tests under Wine. Usage: windows.sh [repo root].
# Fails when the build or any test fails.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build=$root/build/windows

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || { echo "windows: wine64 not found (scripts/setup.sh installs it)" >&2; exit 1; }
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")

(cd "$root" && cmake --preset windows >/dev/null)
# Every test program the Windows build defines, and the updater itself.
mapfile -t tests < <(cmake --build "$build" --target help | sed -n 's/^\(test_[a-z_]*\): .*/\1/p')
cmake --build "$build" -j "$(nproc)" --target ostrune-updater "${tests[@]}"

# A prefix of our own, without the Mono and Gecko installers that a first start would offer, and
# with no display: nothing here shows a window.
export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
# One wineserver for the whole run, started before anything else uses the prefix: each program
# then starts in tens of milliseconds instead of half a second. Ended for this prefix only,
# however the run ends.
mkdir -p "$WINEPREFIX"
"$wineserver" -k 2>/dev/null || true  # one left over from an interrupted run of this prefix
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
if [ ! -d "$WINEPREFIX/drive_c/windows" ]; then
  echo "windows: creating the Wine prefix"
  timeout 300 "$wine" wineboot -i >/dev/null 2>&1
fi
# Without a display Wine makes no window at all, and the daemon's hidden window is what receives
# the end of the session and WM_CLOSE: its null graphics driver makes windows that are never
# shown. It is chosen when the prefix's desktop starts, so the wineserver starts again after.
if ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  "$wineserver" -p
fi

status=0
for t in "${tests[@]}"; do
  echo "windows: $t"
  timeout 600 "$wine" "$build/bin/$t.exe" --gtest_brief=1 || { echo "windows: $t failed" >&2; status=1; }
done
exit $status
