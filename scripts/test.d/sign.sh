#!/usr/bin/env bash
# tools/sign/sign-exe.sh on a small PE program made here with the mingw-w64 compiler, signed with
# a throw-away CA's code-signing certificate (a PEM key and chain, and a PKCS#12 file, both behind
# a password), through the real osslsigncode. Each case checks the exit code, what the script
# says, and that the output is there and verifies, or is absent:
# - without --timestamp it warns, on standard error and in its closing line;
# - a missing output folder is made;
# - a wrong or missing password fails at once with a clear message, never with a prompt, even with
#   a terminal to prompt on;
# - osslsigncode writes into a private folder that no one else could have made (mode 0700, made
#   fresh), and nothing of it is left behind; the password is never printed.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
sign_exe=$root/tools/sign/sign-exe.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "sign: $*" >&2; exit 1; }
for tool in osslsigncode x86_64-w64-mingw32-gcc openssl script setsid; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

echo "== a small PE program and a throw-away CA"
printf 'int main(void) { return 0; }\n' >"$work/tiny.c"
x86_64-w64-mingw32-gcc -Os -s -o "$work/tiny.exe" "$work/tiny.c"
ca=$work/ca
mkdir "$ca"
password="pw-$RANDOM$RANDOM-not-to-be-printed"
printf '%s' "$password" >"$ca/password"
printf 'wrong-%s' "$RANDOM" >"$ca/wrong"
quiet() { "$@" >"$ca/openssl.log" 2>&1 || { cat "$ca/openssl.log" >&2; fail "$1 $2"; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" -days 2 \
  -subj "/CN=Throw-away Test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign
quiet openssl req -newkey rsa:2048 -keyout "$ca/signer.key" -passout "file:$ca/password" \
  -out "$ca/signer.csr" -subj "/CN=Test Publisher"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$ca/signer.ext"
quiet openssl x509 -req -in "$ca/signer.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
  -days 2 -extfile "$ca/signer.ext" -out "$ca/signer.pem"
TEST_SIGN_PASSWORD=$password quiet openssl pkcs12 -export -inkey "$ca/signer.key" \
  -passin env:TEST_SIGN_PASSWORD -in "$ca/signer.pem" -passout env:TEST_SIGN_PASSWORD -out "$ca/signer.p12"

# osslsigncode as the script finds it on PATH: the real one, after noting where it was told to
# write and what that folder was like at that moment.
mkdir "$work/bin"
real_osslsigncode=$(command -v osslsigncode)
cat >"$work/bin/osslsigncode" <<SHIM
#!/usr/bin/env bash
if [ "\${1:-}" = sign ]; then
  args=("\$@")
  for ((i = 0; i < \${#args[@]}; i++)); do
    if [ "\${args[i]}" = -out ]; then
      out=\${args[i + 1]}
      printf '%s %s %s\n' "\$out" "\$(stat -c %a "\$(dirname "\$out")")" "\$([ -e "\$out" ] && echo taken || echo free)" \
        >>"$work/outputs"
    fi
  done
fi
exec "$real_osslsigncode" "\$@"
SHIM
chmod +x "$work/bin/osslsigncode"

pem=(--key "$ca/signer.key" --cert "$ca/signer.pem")
# expect CODE OUTPUT EXPECTED-TEXT PASSWORD -- ARGUMENTS...: runs the script on a pseudo-terminal,
# where a pass phrase prompt would show, with PASSWORD ("-" for none) in OSTRUNE_SIGN_PASSWORD.
expect() {
  local code=$1 out=$2 text=$3 env_password=$4 got=0
  shift 5
  local log=$work/case.log command
  command=$(printf '%q ' "$sign_exe" --in "$work/tiny.exe" --out "$out" "$@")
  if [ "$env_password" = - ]; then
    PATH="$work/bin:$PATH" script -qec "$command" "$log" </dev/null >/dev/null || got=$?
  else
    OSTRUNE_SIGN_PASSWORD=$env_password PATH="$work/bin:$PATH" script -qec "$command" "$log" \
      </dev/null >/dev/null || got=$?
  fi
  [ "$got" = "$code" ] || { cat "$log" >&2; fail "$*: exit $got, not $code"; }
  grep -qF -- "$text" "$log" || { cat "$log" >&2; fail "$*: no '$text'"; }
  ! grep -qiE 'enter .*(pass phrase|password)' "$log" || { cat "$log" >&2; fail "$*: prompted"; }
  ! grep -qF -- "$password" "$log" || fail "$*: printed the password"
  if [ "$code" = 0 ]; then
    osslsigncode verify -CAfile "$ca/ca.pem" -in "$out" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log" >&2; fail "$*: $out does not verify"; }
  else
    [ ! -e "$out" ] || fail "$*: $out was written"
  fi
  [ -z "$(find "$(dirname "$out")" -name '.sign-exe*' 2>/dev/null)" ] || fail "$*: temporary files left"
}

echo "== the cases"
expect 0 "$work/a/signed.exe" "warning: not time-stamped" - -- "${pem[@]}" --password-file "$ca/password"
grep -q '(SHA-256; not time-stamped: the signature stops verifying' "$work/case.log" ||
  fail "the closing line does not say that the signature has no time stamp"
expect 0 "$work/b/c/d/signed.exe" "made the directory $work/b/c/d" - -- "${pem[@]}" --password-file "$ca/password"
expect 0 "$work/e/signed.exe" "signed $work/tiny.exe -> $work/e/signed.exe" \
  "$password" -- --pkcs12 "$ca/signer.p12"
expect 1 "$work/f/signed.exe" "the password does not open the key ($ca/wrong)" - -- \
  "${pem[@]}" --password-file "$ca/wrong"
expect 1 "$work/f/signed.exe" "the password does not open the key (OSTRUNE_SIGN_PASSWORD)" \
  wrong -- --pkcs12 "$ca/signer.p12"
expect 1 "$work/f/signed.exe" "the key needs a password: give --password-file FILE or OSTRUNE_SIGN_PASSWORD" \
  - -- "${pem[@]}"
expect 2 "$work/f/signed.exe" "--password: a password on the command line is visible" - -- \
  "${pem[@]}" --password given-on-the-command-line

echo "== where osslsigncode wrote"
[ "$(wc -l <"$work/outputs")" -ge 6 ] || fail "osslsigncode ran $(wc -l <"$work/outputs") times"
while read -r path mode state; do
  case $path in "$work"/*/.sign-exe.*/signed.exe) ;; *) fail "osslsigncode wrote to $path" ;; esac
  [ "$mode" = 700 ] || fail "$path: its folder has mode $mode, not 700"
  [ "$state" = free ] || fail "$path existed before osslsigncode wrote it"
done <"$work/outputs"
echo "sign: every case passed"
