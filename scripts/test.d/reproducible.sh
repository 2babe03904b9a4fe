#!/usr/bin/env bash
# Two builds of ostrune-updater.exe, at different times, from the same sources at two different
# absolute paths into two different build trees, must be byte for byte the same: no time stamp and
# no build path in the program. The second build never uses the compiler cache, since a hit would
# hand it objects of the first and hide a difference. The first may, and shares its objects with
# the windows step's build of the program: whichever of the two runs first compiles them, in its
# own tree at its own time, and the other takes them from the cache, which saves a whole build on
# a slow machine. Only the program is built (no tests), with the pinning settings empty and the
# windows preset's flags.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
# The first tree stands where the windows step's does, one folder below build/, so that the
# compiler cache, which names files relative to the tree, serves both.
first=$root/build/reproducible
work=$root/build/reproducible-copy
rm -rf "$first" "$work"
mkdir -p "$first" "$work/b/sources"

# The second build's sources: the working tree's files (committed or not) at another path.
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf - 2>/dev/null) | tar -xf - -C "$work/b/sources"

# Where a tool reads it, the time is the commit's, not the build's.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

build() { # SOURCES BUILD_DIR
  local started=$SECONDS
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRUNE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$1/cmake/mingw-w64-x86_64.cmake" -DOSTRUNE_TESTS=OFF -DOSTRUNE_BENCH=OFF \
    -DOSTRUNE_PACK_SERVER_ORIGIN= -DOSTRUNE_PINNED_PUBLIC_KEY= >"$2.log" 2>&1 &&
    cmake --build "$2" --target ostrune-updater -j "$(nproc)" >>"$2.log" 2>&1 ||
    { tail -n 40 "$2.log" >&2; echo "reproducible: the build in $2 failed" >&2; exit 1; }
  echo "reproducible: built $2/bin/ostrune-updater.exe in $((SECONDS - started))s"
}
build "$root" "$first"
CCACHE_DISABLE=1 build "$work/b/sources" "$work/b/build"

a=$first/bin/ostrune-updater.exe
b=$work/b/build/bin/ostrune-updater.exe
status=0
if ! cmp -s "$a" "$b"; then
  echo "reproducible: the two programs differ ($(cmp -l "$a" "$b" | wc -l) bytes), first at:" >&2
  cmp -l "$a" "$b" | head -n 5 >&2
  x86_64-w64-mingw32-objdump -h "$a" >&2
  status=1
fi
for path in "$root" "$work"; do
  if grep -qaF "$path" "$a" "$b"; then
    echo "reproducible: a build path ($path) is inside the program" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1
echo "reproducible: both builds gave the same $(stat -c %s "$a") bytes, sha256 $(sha256sum "$a" | cut -c1-64)"
rm -rf "$first" "$work"
