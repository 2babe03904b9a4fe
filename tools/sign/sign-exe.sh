#!/usr/bin/env bash
# Signs a built ostrune-updater.exe with the operator's Authenticode code-signing certificate
# (osslsigncode, SHA-256 digests) into a new file; the unsigned input is never changed.
#
#   tools/sign/sign-exe.sh --in UNSIGNED.exe --out SIGNED.exe
#       (--pkcs12 CERT.p12 | --key KEY.pem --cert CHAIN.pem | --pkcs11-module MODULE.so --key PKCS11-URI --cert CHAIN.pem)
#       [--password-file FILE] [--timestamp URL] [--name TEXT] [--info-url URL] [--ca CA.pem]
#
# The password of the key or of the PKCS#12 file (or a token's PIN) comes from --password-file or
# from the environment variable OSTRUNE_SIGN_PASSWORD, never from the command line, where every
# user of the machine could read it; it is never printed. --timestamp names an RFC 3161 time-stamp
# server, so that the signature stays valid after the certificate expires; without it the script
# warns, since such a signature stops verifying when the certificate expires. --ca checks the
# signed file against that CA before it is put in place. The output must not exist yet; its
# folder is made when missing. osslsigncode never prompts: a wrong or missing password fails.
set -euo pipefail

usage() { sed -n '2,15s/^# \{0,1\}//p' "$0"; }
die() { echo "sign-exe: $*" >&2; exit 2; }   # the command line is wrong
failed() { echo "sign-exe: $*" >&2; exit 1; }

in="" out="" pkcs12="" key="" cert="" module="" password_file="" timestamp="" name="" info_url="" ca=""
while [ $# -gt 0 ]; do
  case $1 in
    --in|--out|--pkcs12|--key|--cert|--pkcs11-module|--password-file|--timestamp|--name|--info-url|--ca)
      [ $# -ge 2 ] || die "$1 needs a value"
      case $1 in
        --in) in=$2 ;; --out) out=$2 ;; --pkcs12) pkcs12=$2 ;; --key) key=$2 ;; --cert) cert=$2 ;;
        --pkcs11-module) module=$2 ;; --password-file) password_file=$2 ;; --timestamp) timestamp=$2 ;;
        --name) name=$2 ;; --info-url) info_url=$2 ;; --ca) ca=$2 ;;
      esac
      shift 2 ;;
    --password|--pass) die "$1: a password on the command line is visible to every user of the machine; use --password-file or OSTRUNE_SIGN_PASSWORD" ;;
    -h|--help) usage; exit 0 ;;
    *) die "unknown argument '$1' (--help shows the usage)" ;;
  esac
done

command -v osslsigncode >/dev/null || die "osslsigncode is not installed (Debian: apt-get install osslsigncode)"
[ -n "$in" ] && [ -n "$out" ] || die "--in and --out are required"
[ -f "$in" ] || die "no file $in"
[ ! -e "$out" ] || die "$out exists; it is never overwritten (remove it first, and keep the unsigned input)"
out_dir=$(dirname -- "$out")
if [ -n "$pkcs12" ]; then
  [ -z "$key$cert$module" ] || die "--pkcs12 takes neither --key, --cert nor --pkcs11-module"
  [ -f "$pkcs12" ] || die "no file $pkcs12"
  credentials=(-pkcs12 "$pkcs12")
elif [ -n "$key" ] && [ -n "$cert" ]; then
  [ -f "$cert" ] || die "no file $cert"
  if [ -n "$module" ]; then
    [ -f "$module" ] || die "no file $module"
    credentials=(-pkcs11module "$module" -key "$key" -certs "$cert")
  else
    [ -f "$key" ] || die "no file $key"
    credentials=(-key "$key" -certs "$cert")
  fi
else
  die "give --pkcs12 FILE, or --key and --cert"
fi
if [ -n "$timestamp" ]; then
  case $timestamp in http://*|https://*) ;; *) die "--timestamp must be an http:// or https:// URL" ;; esac
fi
if [ -n "$password_file" ] && [ -n "${OSTRUNE_SIGN_PASSWORD:-}" ]; then
  die "give the password either in --password-file or in OSTRUNE_SIGN_PASSWORD, not both"
fi
[ -z "$password_file" ] || [ -r "$password_file" ] || die "cannot read $password_file"

optional=()
[ -z "$name" ] || optional+=(-n "$name")
[ -z "$info_url" ] || optional+=(-i "$info_url")
[ -z "$timestamp" ] || optional+=(-ts "$timestamp")
no_timestamp="not time-stamped: the signature stops verifying when the certificate expires; give --timestamp URL for a release"
[ -n "$timestamp" ] || echo "sign-exe: warning: $no_timestamp" >&2

if [ ! -d "$out_dir" ]; then
  mkdir -p -- "$out_dir" 2>/dev/null || failed "no directory $out_dir, and it cannot be made"
  echo "sign-exe: made the directory $out_dir"
fi
# A private folder beside the output: osslsigncode writes the signed file there under a name that
# nobody else can take, and it is linked into place only once it is whole and checked.
work=$(mktemp -d "$out_dir/.sign-exe.XXXXXX")
trap 'rm -rf "$work"' EXIT
partial=$work/signed.exe
log=$work/log

# Without a controlling terminal (setsid), OpenSSL cannot fall back to asking for the pass phrase
# on /dev/tty when the password is wrong or missing: it fails, and the log says why.
sign() {
  setsid -w osslsigncode sign "${credentials[@]}" "$@" -h sha256 "${optional[@]}" -in "$in" -out "$partial" \
    </dev/null >"$log" 2>&1
}
signing_failed() {
  if grep -qE 'bad decrypt|mac verify failure|bad password read|unable to get passphrase|problems getting password' "$log"; then
    if [ -n "$password_file$password_env" ]; then
      failed "the password does not open the key (${password_file:-OSTRUNE_SIGN_PASSWORD})"
    fi
    failed "the key needs a password: give --password-file FILE or OSTRUNE_SIGN_PASSWORD"
  fi
  cat "$log" >&2
  failed "signing failed"
}
# The password reaches osslsigncode through a pipe (printf is a shell builtin, so it is in no
# command line), or as the operator's own file.
password_env=${OSTRUNE_SIGN_PASSWORD:-}
if [ -n "$password_file" ]; then
  sign -readpass "$password_file" || signing_failed
elif [ -n "$password_env" ]; then
  sign -readpass <(printf '%s' "$password_env") || signing_failed
else
  sign || signing_failed
fi
if [ -n "$ca" ]; then
  osslsigncode verify -CAfile "$ca" -in "$partial" >"$log" 2>&1 ||
    { cat "$log" >&2; failed "the signed file does not verify against $ca"; }
fi
# No overwrite, even of a file that appeared meanwhile.
ln "$partial" "$out" 2>/dev/null || die "$out exists; it is never overwritten"
if [ -n "$timestamp" ]; then
  echo "sign-exe: signed $in -> $out (SHA-256, time-stamped by $timestamp)"
else
  echo "sign-exe: signed $in -> $out (SHA-256; $no_timestamp)"
fi
