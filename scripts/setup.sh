#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages. Idempotent: when everything is
# already installed it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libcurl4-openssl-dev libssl-dev openssl libre2-dev libzip-dev nlohmann-json3-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libsimdjson-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  libgcrypt20-dev osslsigncode
  nginx-light libnginx-mod-nchan redis-server
  clang-19 libclang-rt-19-dev clang-format curl zip unzip python3 graphviz man-db
)

# Debian's cpp-httplib package ships its header split from a compiled library; the Windows test
# build needs the whole single header, which only the Debian source package holds. Fetched through
# a private copy of the machine's own package sources turned into source entries, so the machine's
# apt configuration stays as it is.
httplib_dir=/usr/local/share/ostrune/cpp-httplib
fetch_httplib_source() {
  local work
  work=$(mktemp -d)
  mkdir -p "$work/lists/partial" "$work/parts"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$work/sources.list"
  else
    : >"$work/sources.list"
  fi
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/parts/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^deb /deb-src /p' "$f" >"$work/parts/$(basename "$f")"
  done
  local opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts="$work/parts"
              -o Dir::State::Lists="$work/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
              -o APT::Sandbox::User=root)
  # A source that offers no source packages fails its part of the update; the one that matters is
  # checked by the fetch itself.
  apt-get "${opts[@]}" update -qq || true
  (cd "$work" && apt-get "${opts[@]}" source -qq cpp-httplib >/dev/null)
  "${sudo_cmd[@]}" install -D -m 644 "$work"/cpp-httplib-*/httplib.h "$httplib_dir/httplib.h"
  rm -rf "$work"
}

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ ! -f "$httplib_dir/httplib.h" ]; then
  echo "setup: fetching the cpp-httplib source header"
  fetch_httplib_source
fi
