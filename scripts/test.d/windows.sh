#!/usr/bin/env bash
# Cross-compiles the Win32 platform code and its tests with mingw-w64 and runs them under Wine.
# Usage: windows.sh [repo root]. Fails when the build or any test fails.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build=$root/build-windows

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || { echo "windows: wine64 not found (scripts/setup.sh installs it)" >&2; exit 1; }

cmake -S "$root/tests/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)"

# A prefix of our own, without the Mono and Gecko installers that a first start would offer.
export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows: creating the Wine prefix"
  timeout 300 "$wine" wineboot -i >/dev/null 2>&1
fi

# Wine sees the host's root directory as drive Z:.
conformance=$(cd "$root/../shared/conformance" && pwd)
export OSTRUNE_CONFORMANCE_DIR="Z:${conformance//\//\\}"

status=0
timeout 300 "$wine" "$build/bin/test_platform_windows.exe" || status=$?
# Ends this prefix's wineserver now instead of letting it linger.
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
exit $status
