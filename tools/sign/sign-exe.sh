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
# server, so that the signature stays valid after the certificate expires. --ca checks the signed
# file against that CA before it is put in place. The output must not exist yet.
set -euo pipefail

usage() { sed -n '2,13s/^# \{0,1\}//p' "$0"; }
die() { echo "sign-exe: $*" >&2; exit 2; }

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
[ -d "$out_dir" ] || die "no directory $out_dir"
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

# Written beside the output and renamed into place only once it is whole and checked.
partial=$(mktemp "$out_dir/.sign-exe.XXXXXX")
trap 'rm -f "$partial"' EXIT
rm -f "$partial"  # osslsigncode creates it itself

sign() {
  osslsigncode sign "${credentials[@]}" "$@" -h sha256 "${optional[@]}" -in "$in" -out "$partial"
}
# The password reaches osslsigncode through a pipe (printf is a shell builtin, so it is in no
# command line), or as the operator's own file.
log=$(mktemp)
trap 'rm -f "$partial" "$log"' EXIT
if [ -n "$password_file" ]; then
  sign -readpass "$password_file" >"$log" 2>&1 || { cat "$log" >&2; echo "sign-exe: signing failed" >&2; exit 1; }
elif [ -n "${OSTRUNE_SIGN_PASSWORD:-}" ]; then
  sign -readpass <(printf '%s' "$OSTRUNE_SIGN_PASSWORD") >"$log" 2>&1 ||
    { cat "$log" >&2; echo "sign-exe: signing failed" >&2; exit 1; }
else
  sign >"$log" 2>&1 || { cat "$log" >&2; echo "sign-exe: signing failed" >&2; exit 1; }
fi
if [ -n "$ca" ]; then
  osslsigncode verify -CAfile "$ca" -in "$partial" >"$log" 2>&1 ||
    { cat "$log" >&2; echo "sign-exe: the signed file does not verify against $ca" >&2; exit 1; }
fi
# No overwrite, even of a file that appeared meanwhile.
ln "$partial" "$out" 2>/dev/null || die "$out exists; it is never overwritten"
echo "sign-exe: signed $in -> $out (SHA-256${timestamp:+, time-stamped by $timestamp})"
