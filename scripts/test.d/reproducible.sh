#!/usr/bin/env bash
# Two builds of ostrune-updater.exe, one after the other, from the same sources at two different
# absolute paths into two different build trees, must be byte for byte the same: no time stamp and
# no build path in the program. The compiler cache is off for both, since a cache hit would hand
# the second build the first one's objects and hide a difference. Only the program is built (no
# tests), with the pinning settings empty.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
work=$root/build/reproducible
rm -rf "$work"
mkdir -p "$work/a" "$work/b/sources"

# The second build's sources: the working tree's files (committed or not) at another path.
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf - 2>/dev/null) | tar -xf - -C "$work/b/sources"

export CCACHE_DISABLE=1
# Where a tool reads it, the time is the commit's, not the build's.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

build() { # SOURCES BUILD_DIR
  local started=$SECONDS
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$1/cmake/mingw-w64-x86_64.cmake" -DOSTRUNE_TESTS=OFF -DOSTRUNE_BENCH=OFF \
    -DOSTRUNE_PACK_SERVER_ORIGIN= -DOSTRUNE_PINNED_PUBLIC_KEY= >"$2.log" 2>&1 &&
    cmake --build "$2" --target ostrune-updater -j "$(nproc)" >>"$2.log" 2>&1 ||
    { tail -n 40 "$2.log" >&2; echo "reproducible: the build in $2 failed" >&2; exit 1; }
  echo "reproducible: built $2/bin/ostrune-updater.exe in $((SECONDS - started))s"
}
build "$root" "$work/a"
build "$work/b/sources" "$work/b/build"

a=$work/a/bin/ostrune-updater.exe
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
rm -rf "$work"
