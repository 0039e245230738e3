#!/usr/bin/env bash
# Signs Windows executables of a release (the launcher, and any other program
# shipped beside it) with the operator's code-signing key: Authenticode with
# SHA-256, through osslsigncode.
#
#   tools/sign-release.sh KEY [options] FILE...
#
# KEY, one of:
#   --pkcs12 FILE           key and certificate from a PKCS#12 file; its
#                           password comes from VORNAXEL_SIGN_PASSWORD
#   --pkcs11-module MODULE --key URI --cert FILE
#                           key on a PKCS#11 token (MODULE is the token's
#                           PKCS#11 library, URI a "pkcs11:" URI of the key,
#                           FILE the certificate in PEM, with its chain);
#                           the token's PIN comes from VORNAXEL_SIGN_PASSWORD,
#                           if set
# options:
#   --timestamp URL         RFC 3161 timestamp server (repeat for fallbacks)
#   --name TEXT             program name Windows shows (default: the name
#                           of the file to sign, without ".exe")
#   --url URL               web address Windows shows with the name
#   --out FILE              write the signed file there instead of signing
#                           in place (one FILE only)
#
# The password is read once from the environment, removed from it, and
# handed to openssl and osslsigncode through pipes only: it is never on a
# command line, in a file or in the output. Every input is checked before
# anything is signed; each file is signed into a temporary file beside its
# target and renamed into place only when all of them are signed, so a
# failure leaves every file as it was. Exit code 0 when all files are signed,
# 1 on bad input or a failed signing, 2 on a wrong command line.
set -euo pipefail
umask 077

program="sign-release"
fail() { echo "$program: $*" >&2; exit 1; }
usage() { echo "$program: $*" >&2; echo "usage: $0 (--pkcs12 FILE | --pkcs11-module MODULE --key URI --cert FILE) [--timestamp URL]... [--name TEXT] [--url URL] [--out FILE] FILE..." >&2; exit 2; }

# The password leaves the environment before any other program starts.
password_set=false password=""
if [ -n "${VORNAXEL_SIGN_PASSWORD+set}" ]; then
  password_set=true password="$VORNAXEL_SIGN_PASSWORD"
  unset VORNAXEL_SIGN_PASSWORD
fi

pkcs12="" module="" key="" cert="" name="" url="" out=""
timestamps=() files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pkcs12|--pkcs11-module|--key|--cert|--timestamp|--name|--url|--out)
      [ $# -ge 2 ] || usage "$1 needs a value"
      case "$1" in
        --pkcs12) pkcs12="$2" ;;
        --pkcs11-module) module="$2" ;;
        --key) key="$2" ;;
        --cert) cert="$2" ;;
        --timestamp) timestamps+=("$2") ;;
        --name) name="$2" ;;
        --url) url="$2" ;;
        --out) out="$2" ;;
      esac
      shift 2 ;;
    --) shift; files+=("$@"); break ;;
    -*) usage "unknown option $1" ;;
    *) files+=("$1"); shift ;;
  esac
done

[ ${#files[@]} -gt 0 ] || usage "no file to sign"
[ -z "$out" ] || [ ${#files[@]} -eq 1 ] || usage "--out takes one file to sign, not ${#files[@]}"
if [ -n "$pkcs12" ]; then
  [ -z "$module$key$cert" ] || usage "--pkcs12 and a PKCS#11 token exclude each other"
elif [ -n "$module$key$cert" ]; then
  [ -n "$module" ] && [ -n "$key" ] && [ -n "$cert" ] || usage "a PKCS#11 token needs --pkcs11-module, --key and --cert"
else
  usage "no key: give --pkcs12 FILE or --pkcs11-module MODULE --key URI --cert FILE"
fi
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (tools/install-deps.sh installs it)"

# Feeds the password to the command "$@" on file descriptor 3.
with_password() { "$@" 3< <(printf '%s' "$password"); }

# The signing certificate, PEM, on standard output.
if [ -n "$pkcs12" ]; then
  [ -f "$pkcs12" ] && [ -r "$pkcs12" ] || fail "cannot read the PKCS#12 file \"$pkcs12\""
  $password_set && [ -n "$password" ] ||
    fail "VORNAXEL_SIGN_PASSWORD is not set: it must hold the password of \"$pkcs12\""
  # -legacy: PKCS#12 files exported by Windows and older tools use RC2 or 3DES.
  if ! errors="$(with_password openssl pkcs12 -legacy -in "$pkcs12" -passin fd:3 -nokeys -clcerts 2>&1 >/dev/null)"; then
    case "$errors" in
      *"invalid password"*|*"bad decrypt"*) fail "wrong password for \"$pkcs12\" (VORNAXEL_SIGN_PASSWORD)" ;;
      *) fail "\"$pkcs12\" is not a readable PKCS#12 file" ;;
    esac
  fi
  signing_certificate() { with_password openssl pkcs12 -legacy -in "$pkcs12" -passin fd:3 -nokeys -clcerts 2>/dev/null; }
else
  [ -f "$module" ] && [ -r "$module" ] || fail "cannot read the PKCS#11 module \"$module\""
  [ -f "$cert" ] && [ -r "$cert" ] || fail "cannot read the certificate file \"$cert\""
  case "$key" in
    pkcs11:*) ;;
    *) fail "--key takes the \"pkcs11:\" URI of the key on the token, not \"$key\"" ;;
  esac
  case "$key" in
    *pin-value=*|*pin-source=*) fail "the key URI must not carry the PIN; set VORNAXEL_SIGN_PASSWORD instead" ;;
  esac
  openssl x509 -in "$cert" -noout 2>/dev/null || fail "\"$cert\" is not a PEM certificate"
  signing_certificate() { openssl x509 -in "$cert"; }
fi

# Windows accepts an Authenticode signature only from a certificate that is
# meant for code signing.
signing_certificate | openssl x509 -noout 2>/dev/null ||
  fail "no certificate for the key in \"${pkcs12:-$cert}\""
usages="$(signing_certificate | openssl x509 -noout -ext extendedKeyUsage 2>/dev/null)" || true
subject="$(signing_certificate | openssl x509 -noout -subject -nameopt RFC2253 2>/dev/null)" || true
subject="${subject#subject=}"
grep -Eq '(^|[ ,])Code Signing(,|$)' <<<"$usages" ||
  fail "the certificate \"$subject\" is not for code signing (its extended key usage lacks Code Signing)"

# Inputs and targets, all checked before the first signing.
inputs=() targets=()
for file in "${files[@]}"; do
  [ -f "$file" ] && [ -r "$file" ] || fail "no such file: \"$file\""
  [ "$(head -c 2 -- "$file")" = "MZ" ] || fail "\"$file\" is not a Windows executable"
  inputs+=("$file")
  if [ -n "$out" ]; then
    [ -d "$(dirname -- "$out")" ] || fail "no folder for the signed file: \"$(dirname -- "$out")\""
    [ ! -d "$out" ] || fail "\"$out\" is a folder; --out names the signed file"
    targets+=("$out")
  else
    # A link is followed: the file it names is the one signed.
    targets+=("$(readlink -f -- "$file")")
  fi
done

scratch=()
cleanup() { [ ${#scratch[@]} -eq 0 ] || rm -rf -- "${scratch[@]}"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

sign_options=(-h sha256)
if [ -n "$pkcs12" ]; then
  sign_options+=(-pkcs12 "$pkcs12" -readpass /dev/fd/3)
else
  # The engine of libengine-pkcs11-openssl loads the module.
  sign_options+=(-pkcs11module "$module" -key "$key" -certs "$cert")
  ! $password_set || [ -z "$password" ] || sign_options+=(-readpass /dev/fd/3)
fi
for server in ${timestamps[@]+"${timestamps[@]}"}; do sign_options+=(-ts "$server"); done
[ -z "$url" ] || sign_options+=(-i "$url")

signed=()
for index in "${!inputs[@]}"; do
  input="${inputs[$index]}" target="${targets[$index]}"
  shown="${name:-$(basename -- "$input" .exe)}"
  folder="$(mktemp -d "$(dirname -- "$target")/.$(basename -- "$target").signing.XXXXXX" 2>/dev/null)" ||
    fail "cannot write beside \"$target\""
  scratch+=("$folder")
  # osslsigncode reports on standard output; its lines help only on failure.
  if ! log="$(with_password osslsigncode sign "${sign_options[@]}" -n "$shown" \
                -in "$input" -out "$folder/signed" </dev/null 2>&1)"; then
    case "$log" in
      *"PIN incorrect"*) fail "wrong PIN for the token (VORNAXEL_SIGN_PASSWORD); nothing was changed" ;;
      *"No PIN code was entered"*|*"UI_process failed"*)
        fail "no PIN for the token: set VORNAXEL_SIGN_PASSWORD, or run this on a terminal to type it" ;;
      *"timestamping failed"*) fail "no timestamp from ${timestamps[*]}; nothing was changed" ;;
    esac
    printf '%s\n' "$log" | grep -v '^Succeeded$' | sed 's/^/  /' >&2
    fail "signing \"$input\" failed; nothing was changed"
  fi
  chmod --reference="$input" "$folder/signed"
  signed+=("$folder/signed")
done

for index in "${!signed[@]}"; do
  mv -f -- "${signed[$index]}" "${targets[$index]}"
  echo "signed: ${targets[$index]} (by $subject)"
done
