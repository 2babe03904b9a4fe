#!/usr/bin/env bash
# ostrune-updater.exe as a player's Windows sees it, built in build/windows-trust/ pinned to a
# throw-away key and a loopback pack server:
# - its version information and application manifest, read back from the program with the cross
#   binutils and, under Wine, with GetFileVersionInfoW and VerQueryValueW (version_info.exe);
# - tools/sign/sign-exe.sh signing it with the code-signing certificate of a throw-away CA, from a
#   PEM key and chain and from a PKCS#12 file; the signature verifies against that CA with SHA-256
#   digests, a one-byte change anywhere in what the signature covers fails verification, removing
#   the signature gives back the unsigned bytes, and the script refuses to overwrite its input or to
#   take a password on the command line, and never prints the password;
# - the signed program still installs the pack in a manual run under Wine.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
source "$root/scripts/lib/test_flow.sh"
pack_tool=$(test_pack_tool)
sign_exe=$root/tools/sign/sign-exe.sh

step "ostrune-updater.exe pinned to a throw-away key and a loopback pack server"
flow_begin "$pack_tool"
make_jar alpha.jar 1.0
make_jar beta.jar 1.0
publish 1064
start_server
# A publisher name outside ASCII shows that the version strings are Unicode end to end.
publisher="Ostrune Test Publisher — Тест"
FLOW_BUILD_TARGETS=version_info build_updater "$root/build/windows-trust" "$root" windows -DOSTRUNE_TESTS=ON \
  -DOSTRUNE_PUBLISHER="$publisher"
exe=$flow_updater
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/windows-trust/CMakeCache.txt")
IFS=. read -r major minor patch <<<"$version"
[ -n "$patch" ] || flow_fail "no three-part project version in the build tree ($version)"

# expect_lines WHAT FILE LINE...: each LINE is a whole line of FILE.
expect_lines() {
  local what=$1 file=$2 line
  shift 2
  for line in "$@"; do
    grep -qxF -- "$line" "$file" || { cat "$file" >&2; flow_fail "$what: no line '$line'"; }
  done
}
manifest_settings=('<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
  '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>'
  '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>'
  '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>')

step "the version information and the manifest, read back with the cross binutils"
x86_64-w64-mingw32-windres -i "$exe" -O rc >"$flow_work/resources.rc" ||
  flow_fail "windres cannot read the resources of $exe"
# windres prints the manifest as C strings with doubled quotes, one line each.
sed -n 's/^  "\(.*\)\\n"$/\1/p' "$flow_work/resources.rc" | sed 's/""/"/g; s/^ *//' >"$flow_work/manifest.xml"
expect_lines "windres" "$flow_work/resources.rc" \
  " FILEVERSION $major, $minor, $patch, 0" " PRODUCTVERSION $major, $minor, $patch, 0" \
  '      VALUE "FileDescription", "Ostrune background modpack updater"' \
  "      VALUE \"FileVersion\", \"$version\"" "      VALUE \"ProductVersion\", \"$version\"" \
  '      VALUE "OriginalFilename", "ostrune-updater.exe"' \
  '      VALUE "ProductName", "Ostrune Background Updater"' '1 24 /* RT_MANIFEST */'
expect_lines "the manifest (windres)" "$flow_work/manifest.xml" "${manifest_settings[@]}"

step "the same through GetFileVersionInfoW and VerQueryValueW under Wine"
flow_wine_begin
"$wine" "$root/build/windows-trust/bin/version_info.exe" "$(winpath "$exe")" | tr -d '\r' \
  >"$flow_work/version-info.txt" || flow_fail "version_info.exe failed"
sed 's/^ *//' "$flow_work/version-info.txt" >"$flow_work/version-info-trimmed.txt"
expect_lines "Wine's version information" "$flow_work/version-info.txt" \
  "FixedFileVersion=$version.0" "FixedProductVersion=$version.0" "FileType=1" "Translation=0409 1200" \
  "CompanyName=$publisher" "FileDescription=Ostrune background modpack updater" \
  "FileVersion=$version" "InternalName=ostrune-updater" "OriginalFilename=ostrune-updater.exe" \
  "ProductName=Ostrune Background Updater" "ProductVersion=$version" "manifest="
expect_lines "Wine's manifest" "$flow_work/version-info-trimmed.txt" "${manifest_settings[@]}"

step "a throw-away CA and a code-signing certificate whose key has a password"
ca=$flow_work/ca
mkdir -p "$ca"
password="pw-$RANDOM$RANDOM-not-to-be-printed"
printf '%s' "$password" >"$ca/password"
openssl_quiet() { openssl "$@" 2>"$ca/openssl.log" || { cat "$ca/openssl.log" >&2; flow_fail "openssl $1"; }; }
openssl_quiet req -x509 -newkey rsa:2048 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" -days 2 \
  -subj "/CN=Throw-away Test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign
openssl_quiet req -newkey rsa:2048 -keyout "$ca/signer.key" -passout "file:$ca/password" \
  -out "$ca/signer.csr" -subj "/CN=Test Publisher"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$ca/signer.ext"
openssl_quiet x509 -req -in "$ca/signer.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
  -days 2 -extfile "$ca/signer.ext" -out "$ca/signer.pem"
# (openssl reads a second line for -passout when both name the same file.)
TEST_SIGN_PASSWORD=$password openssl_quiet pkcs12 -export -inkey "$ca/signer.key" \
  -passin env:TEST_SIGN_PASSWORD -in "$ca/signer.pem" -passout env:TEST_SIGN_PASSWORD -out "$ca/signer.p12"

step "signing: from the PEM key and chain (password file) and from PKCS#12 (environment)"
cp "$exe" "$flow_work/unsigned.exe"
unsigned=$flow_work/unsigned.exe
unsigned_sum=$(sha256sum <"$unsigned")
"$sign_exe" --in "$unsigned" --out "$flow_work/signed.exe" --key "$ca/signer.key" \
  --cert "$ca/signer.pem" --password-file "$ca/password" --name "Ostrune Background Updater" \
  --ca "$ca/ca.pem" >"$flow_work/sign.log" 2>&1 || { cat "$flow_work/sign.log" >&2; flow_fail "signing (PEM)"; }
OSTRUNE_SIGN_PASSWORD=$password "$sign_exe" --in "$unsigned" --out "$flow_work/signed-p12.exe" \
  --pkcs12 "$ca/signer.p12" >>"$flow_work/sign.log" 2>&1 ||
  { cat "$flow_work/sign.log" >&2; flow_fail "signing (PKCS#12)"; }
signed=$flow_work/signed.exe
for f in "$signed" "$flow_work/signed-p12.exe"; do
  osslsigncode verify -CAfile "$ca/ca.pem" -in "$f" >"$flow_work/verify.log" 2>&1 ||
    { cat "$flow_work/verify.log" >&2; flow_fail "$f does not verify against the test CA"; }
  grep -q '^Message digest algorithm *: SHA256' "$flow_work/verify.log" || flow_fail "$f: no SHA-256 digest"
  grep -q 'Subject: /CN=Test Publisher' "$flow_work/verify.log" || flow_fail "$f: another signer"
done
# Against a CA that did not issue the certificate, the same file does not verify.
openssl_quiet req -x509 -newkey rsa:2048 -nodes -keyout "$ca/other.key" -out "$ca/other.pem" -days 2 \
  -subj "/CN=Another CA" -addext basicConstraints=critical,CA:TRUE
! osslsigncode verify -CAfile "$ca/other.pem" -in "$signed" >/dev/null 2>&1 ||
  flow_fail "the signed file verifies against a CA that did not issue its certificate"
[ "$(sha256sum <"$unsigned")" = "$unsigned_sum" ] || flow_fail "signing changed the unsigned input"
osslsigncode remove-signature -in "$signed" -out "$flow_work/removed.exe" >/dev/null 2>&1 ||
  flow_fail "osslsigncode remove-signature"
cmp -s "$flow_work/removed.exe" "$unsigned" || flow_fail "removing the signature does not give back the unsigned bytes"

step "the signing script refuses to overwrite, refuses a password argument, never prints the password"
# refused EXPECTED_TEXT ARGUMENTS...: the script exits 2 naming the reason and leaves the input be.
refused() {
  local text=$1 code=0
  shift
  "$sign_exe" "$@" >"$flow_work/refused.log" 2>&1 || code=$?
  [ "$code" = 2 ] && grep -qF -- "$text" "$flow_work/refused.log" ||
    { cat "$flow_work/refused.log" >&2; flow_fail "sign-exe $*: exit $code, not a refusal naming '$text'"; }
  [ "$(sha256sum <"$unsigned")" = "$unsigned_sum" ] || flow_fail "sign-exe $*: the input changed"
}
pem=(--key "$ca/signer.key" --cert "$ca/signer.pem" --password-file "$ca/password")
refused "is never overwritten" --in "$unsigned" --out "$unsigned" "${pem[@]}"
refused "is never overwritten" --in "$unsigned" --out "$signed" "${pem[@]}"
refused "visible to every user" --in "$unsigned" --out "$flow_work/x.exe" --key "$ca/signer.key" \
  --cert "$ca/signer.pem" --password "$password"
refused "must be an http:// or https:// URL" --in "$unsigned" --out "$flow_work/x.exe" "${pem[@]}" \
  --timestamp "file:///etc/passwd"
code=0
OSTRUNE_SIGN_PASSWORD=wrong-password "$sign_exe" --in "$unsigned" --out "$flow_work/x.exe" \
  --pkcs12 "$ca/signer.p12" >>"$flow_work/sign.log" 2>&1 || code=$?
[ "$code" = 1 ] && [ ! -e "$flow_work/x.exe" ] || flow_fail "a wrong password: exit $code, or an output left"
[ -z "$(ls -A "$flow_work" | grep '^\.sign-exe')" ] || flow_fail "a partial signed file was left"
! grep -qF -- "$password" "$flow_work/sign.log" "$flow_work/refused.log" ||
  flow_fail "the signing script printed the password"

step "a one-byte change anywhere in what the signature covers fails verification"
size=$(stat -c %s "$signed")
byte_at() { od -An -t u1 -j "$2" -N 1 "$1" | tr -d ' '; }
u32_at() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
pe=$(u32_at "$signed" 60)
# The signature covers the whole image but the PE checksum (four bytes at pe+88, which signing
# itself rewrites) and the certificate table, whose place is the fifth data directory entry of the
# PE32+ header. Inside the table, what binds the image is its SHA-256 digest and the signature
# value at the end of the PKCS#7 blob; a few of its other bytes (algorithm parameters, padding) are
# read loosely by verifiers and prove nothing either way.
checksum=$((pe + 88))
table=$(u32_at "$signed" $((pe + 24 + 112 + 4 * 8)))
[ "$(od -An -t x1 -j $((table + 8)) -N 2 "$signed" | tr -d ' ')" = 3082 ] ||
  flow_fail "the certificate table holds no DER blob at $table"
blob_end=$((table + 12 + $(byte_at "$signed" $((table + 10))) * 256 + $(byte_at "$signed" $((table + 11)))))
image_digest=$(sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' "$flow_work/verify.log" | head -n 1)
digest_at=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().find(bytes.fromhex(sys.argv[2])))' \
  "$signed" "$image_digest")
[ "$digest_at" -gt "$table" ] || flow_fail "the image digest is not in the certificate table"
offsets=()
for i in $(seq 0 47); do offsets+=($((i * table / 48 + 1))); done  # headers and sections
offsets+=("$((pe + 8))" "$((table - 1))")                           # the header's time; the image's end
offsets+=("$digest_at" $((digest_at + 16)) $((digest_at + 31)))    # the image digest
offsets+=($((blob_end - 255)) $((blob_end - 128)) $((blob_end - 1))) # the signature value
tampered=$flow_work/tampered.exe
for offset in "${offsets[@]}"; do
  [ "$offset" -lt "$checksum" ] || [ "$offset" -ge $((checksum + 4)) ] || continue
  cp "$signed" "$tampered"
  printf "$(printf '\\%03o' $(( $(byte_at "$signed" "$offset") ^ 0x01 )))" |
    dd of="$tampered" bs=1 seek="$offset" conv=notrunc status=none
  ! cmp -s "$tampered" "$signed" || flow_fail "the byte at $offset did not change"
  if osslsigncode verify -CAfile "$ca/ca.pem" -in "$tampered" >/dev/null 2>&1; then
    flow_fail "a change of the byte at offset $offset of $size still verifies"
  fi
done
say "   ${#offsets[@]} single-byte changes across $size bytes: none verifies"

step "the signed program's manual run installs the pack under Wine"
mkdir -p "$flow_work/game/mods"
code=0
"$wine" "$signed" -game-dir "$(winpath "$flow_game")" || code=$?
[ "$code" = 0 ] || flow_fail "the signed program's manual run exited with $code"
verified_is CURRENT "$flow_date-r1064" || flow_fail "signed program: verified status is not CURRENT r1064"
mods_are alpha.jar beta.jar || flow_fail "signed program: mods folder"
installed_as beta.jar "$flow_work/src-r1064/beta.jar" || flow_fail "signed program: beta.jar differs"
echo "windows_trust: version information, manifest and signature hold; the signed program runs"
