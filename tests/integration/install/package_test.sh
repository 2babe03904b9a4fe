#!/usr/bin/env bash
# package_test.sh BUILD_DIR VERSION: cpack's .deb of BUILD_DIR holds the tool, the updater, the
# nginx files, the man page and the bash completion; unpacked into a scratch root, the tool runs
# from there, its man page renders every command, and the completion offers every command and
# every option that the tool's help names. "cmake --install" lays out the same files.
set -euo pipefail
build=$1 version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$scratch/package/ostrune-pack_${version}_amd64.deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$scratch/package")"
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -f "$deb" Package Version Depends >"$scratch/control"
grep -qx "Package: ostrune-pack" "$scratch/control" || fail "package name: $(cat "$scratch/control")"
grep -qx "Version: $version" "$scratch/control" || fail "package version: $(cat "$scratch/control")"

files=(bin/ostrune-pack bin/ostrune-updater share/man/man1/ostrune-pack.1
       share/bash-completion/completions/ostrune-pack share/ostrune-pack/nginx/ostrune-pack.conf
       share/ostrune-pack/nginx/snippets/ostrune-pack-public.conf
       share/ostrune-pack/nginx/redis/ostrune-pack-redis.conf)
for f in "${files[@]}"; do
  [ -f "$scratch/root/usr/$f" ] || fail "the package has no /usr/$f"
done
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in "${files[@]}"; do
  [ -f "$scratch/prefix/$f" ] || fail "cmake --install put no $f"
done

# The tool and the updater, run from the scratch root.
pack=$scratch/root/usr/bin/ostrune-pack
[ "$("$pack" --version)" = "ostrune-pack $version" ] || fail "--version: $("$pack" --version)"
"$pack" keygen --out "$scratch/keys" >"$scratch/keygen.log" || fail "keygen: $(cat "$scratch/keygen.log")"
[ -s "$scratch/keys/public-key.txt" ] || fail "keygen wrote no public key"
"$scratch/root/usr/bin/ostrune-updater" -h >"$scratch/updater.log" 2>&1 ||
  fail "ostrune-updater -h: $(cat "$scratch/updater.log")"
grep -q -- "-game-dir" "$scratch/updater.log" || fail "ostrune-updater -h: $(cat "$scratch/updater.log")"

commands=$("$pack" help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
[ "$(wc -w <<<"$commands")" -ge 9 ] || fail "help lists: $commands"

# The man page as man shows it: every command's usage line, as help prints it.
page=$scratch/root/usr/share/man/man1/ostrune-pack.1
MANWIDTH=200 man -l "$page" 2>"$scratch/man.err" >"$scratch/man.txt" || fail "man -l: $(cat "$scratch/man.err")"
[ ! -s "$scratch/man.err" ] || fail "man -l warned: $(cat "$scratch/man.err")"
for c in $commands; do
  [ "$c" = help ] && continue
  usage=$("$pack" help "$c" | head -n 1 | sed 's/^Usage: //')
  grep -qF -- "$usage" "$scratch/man.txt" || fail "the man page lacks \"$usage\""
done
grep -q "EXIT STATUS" "$scratch/man.txt" || fail "the man page has no EXIT STATUS"

# The completion: what bash would offer after the words given.
completion=$scratch/root/usr/share/bash-completion/completions/ostrune-pack
offered() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ostrune_pack
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
[ "$(offered ostrune-pack pub)" = publish ] || fail "ostrune-pack pub<TAB>: $(offered ostrune-pack pub)"
[ "$(offered ostrune-pack help pr)" = prune ] || fail "ostrune-pack help pr<TAB>: $(offered ostrune-pack help pr)"
for c in $commands; do
  [ "$c" = help ] && continue
  offered ostrune-pack "$c" -- >"$scratch/offered"
  for option in $("$pack" help "$c" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qx -- "$option" "$scratch/offered" || fail "ostrune-pack $c --<TAB> does not offer $option"
  done
done
echo "package_test: $(basename "$deb") installs and runs"
