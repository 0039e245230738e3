#!/usr/bin/env bash
# Signs Windows executables of a release (the launcher, and any other program
# shipped beside it) with the operator's code-signing key: Authenticode with
# SHA-256, through osslsigncode.
#
#   tools/sign-release.sh KEY [options] FILE...
#
# KEY, one of:
#   --pkcs12 FILE           key and certificate from a PKCS#12 file, with the
#                           certificate's chain
#   --pkcs11-module MODULE --key URI --cert FILE
#                           key on a PKCS#11 token (MODULE is the token's
#                           PKCS#11 library, URI a "pkcs11:" URI of the key,
#                           FILE the key's certificate in PEM, with its chain)
# options:
#   --password-fd N         read the password of the PKCS#12 file, or the
#                           token's PIN, from file descriptor N (up to the
#                           first newline)
#   --timestamp URL         RFC 3161 timestamp server (repeat for fallbacks:
#                           each is tried in turn until one gives a timestamp
#                           that verifies; each is given 60 seconds to answer)
#   --tsa-ca FILE           root certificates the timestamp must chain to
#                           (PEM; default: the system's,
#                           /etc/ssl/certs/ca-certificates.crt)
#   --name TEXT             program name Windows shows (default: the name
#                           of the file to sign, without ".exe")
#   --url URL               web address Windows shows with the name
#   --out FILE              write the signed file there instead of signing
#                           in place (one FILE only)
#
# The password comes from --password-fd, else from the environment variable
# VORNAXEL_SIGN_PASSWORD, else it is typed at the terminal. It is handed to
# openssl and osslsigncode through pipes only: it is never on a command line,
# in a file, in the output or in the environment of any program the script
# starts, its own included. Every input is checked before anything is signed:
# the certificate that belongs to the key must be meant for code signing and
# valid now, and it and its chain must use algorithms Windows accepts
# (tools/windows-algorithms.sh). Only the signer and the certificates that
# chain it to a root are embedded. Each signed file must pass the check that
# check-shipped.sh makes of a shipped launcher (tools/check-signature.sh),
# against the signer's own chain, its timestamp against the --tsa-ca roots.
# Each file is signed into a temporary file beside its target and renamed into
# place only when all of them are signed and verified; a rename that fails
# puts back the files already renamed. Exit code 0 when all files are signed,
# 1 on bad input or a failed signing, 2 on a wrong command line or, as
# "cannot sign: ...", when the signing itself cannot run (no room in TMPDIR,
# a tool missing); nothing is changed but on exit code 0.
#
# VORNAXEL_TIMESTAMP_WAIT, for tests only: the seconds each timestamp server
# is given to answer, instead of 60.
set -euo pipefail
umask 077
# Every parse below reads the C locale's bytes and names, whatever the
# caller's (under a Turkish one, "${x,,}" turns "PIN" into "pın").
export LC_ALL=C

program="sign-release"
. "$(dirname -- "$0")/printable-names.sh"
. "$(dirname -- "$0")/scratch-folder.sh"
fail() { echo "$program: $*" >&2; exit 1; }
cannot() { echo "$program: cannot sign: $*" >&2; exit 2; }
usage() {
  echo "$program: $*" >&2
  echo "usage: $0 (--pkcs12 FILE | --pkcs11-module MODULE --key URI --cert FILE) [--password-fd N] [--timestamp URL]... [--tsa-ca FILE] [--name TEXT] [--url URL] [--out FILE] FILE..." >&2
  exit 2
}

arguments=("$@")
pkcs12="" module="" key="" cert="" name="" url="" out="" password_fd="" tsa_ca=/etc/ssl/certs/ca-certificates.crt
servers=() files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pkcs12|--pkcs11-module|--key|--cert|--password-fd|--timestamp|--tsa-ca|--name|--url|--out)
      [ $# -ge 2 ] || usage "$1 needs a value"
      case "$1" in
        --pkcs12) pkcs12="$2" ;;
        --pkcs11-module) module="$2" ;;
        --key) key="$2" ;;
        --cert) cert="$2" ;;
        --password-fd) password_fd="$2" ;;
        --timestamp) servers+=("$2") ;;
        --tsa-ca) tsa_ca="$2" ;;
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

[ -z "$password_fd" ] || [[ "$password_fd" =~ ^[0-9]+$ ]] || usage "--password-fd takes a file descriptor number"
# /proc/PID/environ shows the environment a program was started with, whatever
# bash unsets later. So before any other program starts, the script starts
# again without the password, which it hands itself on a descriptor.
if [ -n "${VORNAXEL_SIGN_PASSWORD+set}" ]; then
  [ -z "$password_fd" ] || usage "give the password in VORNAXEL_SIGN_PASSWORD or with --password-fd, not both"
  password="$VORNAXEL_SIGN_PASSWORD"
  unset VORNAXEL_SIGN_PASSWORD
  _VORNAXEL_SIGN_ENVIRONMENT_FD=3 exec "$BASH" "$0" "${arguments[@]}" 3< <(printf '%s\n' "$password")
fi
password_source=""
if [ -n "${_VORNAXEL_SIGN_ENVIRONMENT_FD:-}" ]; then
  password_fd="$_VORNAXEL_SIGN_ENVIRONMENT_FD" password_source="VORNAXEL_SIGN_PASSWORD"
  unset _VORNAXEL_SIGN_ENVIRONMENT_FD
elif [ -n "$password_fd" ]; then
  password_source="--password-fd $password_fd"
fi

[ ${#files[@]} -gt 0 ] || usage "no file to sign"
# Names are printed; a line break in one could forge a line of the output.
for text in "$pkcs12" "$module" "$key" "$cert" "$out" "$tsa_ca" "${TMPDIR:-}" ${servers[@]+"${servers[@]}"} "${files[@]}"; do
  printable "$text" || usage "$(printf '%q' "$text") holds a character that is not printable"
done
timestamp_wait="${VORNAXEL_TIMESTAMP_WAIT:-60}"
[[ "$timestamp_wait" =~ ^[1-9][0-9]*$ ]] || usage "VORNAXEL_TIMESTAMP_WAIT takes a number of seconds"
[ -z "$out" ] || [ ${#files[@]} -eq 1 ] || usage "--out takes one file to sign, not ${#files[@]}"
if [ -n "$pkcs12" ]; then
  [ -z "$module$key$cert" ] || usage "--pkcs12 and a PKCS#11 token exclude each other"
elif [ -n "$module$key$cert" ]; then
  [ -n "$module" ] && [ -n "$key" ] && [ -n "$cert" ] || usage "a PKCS#11 token needs --pkcs11-module, --key and --cert"
else
  usage "no key: give --pkcs12 FILE or --pkcs11-module MODULE --key URI --cert FILE"
fi
password=""
if [ -n "$password_fd" ]; then
  { true <&"$password_fd"; } 2>/dev/null || usage "--password-fd $password_fd: no such open file descriptor"
  IFS= read -r password <&"$password_fd" || true
  exec {password_fd}<&-
fi
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || cannot "$tool is not installed (tools/install-deps.sh installs it)"
done
# Sourced here, once the password is out of the environment: sourcing it
# starts osslsigncode.
. "$(dirname -- "$0")/check-signature.sh"

# Runs "$@" in the background, its output to the file $log, and waits for it:
# bash runs the traps of INT and TERM when a command in the foreground ends,
# but at once in `wait`.
waiting=""
wait_for() {
  local status=0
  "$@" </dev/null >"$log" 2>&1 &
  waiting=$!
  wait "$waiting" || status=$?
  waiting=""
  return "$status"
}
scratch=()
cleanup() {
  if [ -n "$waiting" ]; then
    kill -TERM "$waiting" 2>/dev/null || true
    wait "$waiting" 2>/dev/null || true
  fi
  [ ${#scratch[@]} -eq 0 ] || rm -rf -- "${scratch[@]}"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The signer's certificates, the roots, the openssl configuration that names
# the token's module, and the checks of the signed files.
private="$(scratch_folder $(($(stat -c %s -- /etc/ssl/certs/ca-certificates.crt 2>/dev/null || echo 0) + (1 << 20))))" ||
  cannot "$private"
scratch+=("$private")

# The key and the files to sign, all checked before the password is asked for.
if [ -n "$pkcs12" ]; then
  [ -f "$pkcs12" ] && [ -r "$pkcs12" ] || fail "cannot read the PKCS#12 file \"$pkcs12\""
else
  [ -f "$module" ] && [ -r "$module" ] || fail "cannot read the PKCS#11 module \"$module\""
  [ -f "$cert" ] && [ -r "$cert" ] || fail "cannot read the certificate file \"$cert\""
  case "$key" in
    pkcs11:*) ;;
    *) fail "--key takes the \"pkcs11:\" URI of the key on the token, not \"$key\"" ;;
  esac
  case "${key,,}" in
    *pin-value=*|*pin-source=*) fail "the key URI must not carry the PIN; give it with --password-fd N or VORNAXEL_SIGN_PASSWORD instead" ;;
  esac
  openssl x509 -in "$cert" -noout 2>/dev/null || fail "\"$cert\" is not a PEM certificate"
fi

inputs=() targets=()
for file in "${files[@]}"; do
  [ -e "$file" ] || fail "no such file: \"$file\""
  [ ! -d "$file" ] || fail "\"$file\" is a folder, not a file to sign"
  [ -f "$file" ] || fail "\"$file\" is not a regular file"
  magic="$(head -c 2 -- "$file" 2>/dev/null)" || fail "cannot read \"$file\""
  [ "$magic" = "MZ" ] || fail "\"$file\" is not a Windows executable"
  inputs+=("$file")
  if [ -n "$out" ]; then
    [ -d "$(dirname -- "$out")" ] || fail "no folder for the signed file: \"$(dirname -- "$out")\""
    [ ! -d "$out" ] || fail "\"$out\" is a folder; --out names the signed file"
    targets+=("$out")
  else
    # A link is followed: the file it names is the one signed, and printed.
    targets+=("$(readlink -f -- "$file")")
    printable "${targets[-1]}" ||
      usage "$(printf '%q' "$file") names $(printf '%q' "${targets[-1]}"), which holds a character that is not printable"
  fi
done

# What the password is, in messages.
if [ -n "$pkcs12" ]; then password_name="the password of \"$pkcs12\""; else password_name="the token's PIN"; fi
if [ -z "$password_source" ]; then
  if [ -n "$pkcs12" ]; then
    missing="VORNAXEL_SIGN_PASSWORD is not set: it must hold $password_name (or give it with --password-fd N, or type it at a terminal)"
  else
    missing="no PIN for the token: set VORNAXEL_SIGN_PASSWORD, give --password-fd N, or run this on a terminal to type it"
  fi
  ( : </dev/tty ) 2>/dev/null || fail "$missing"
  IFS= read -r -s -p "${password_name^}: " password </dev/tty
  echo >&2
  password_source="the terminal"
fi
[ -n "$password" ] || fail "$password_name is empty ($password_source)"

# Feeds the password to the command "$@" on file descriptor 3.
with_password() { "$@" 3< <(printf '%s' "$password"); }

# The certificate that belongs to the key goes to $private/signer.pem, and
# every certificate of the PKCS#12 file or of --cert to $private/all.pem.
if [ -n "$pkcs12" ]; then
  # -legacy: PKCS#12 files exported by Windows and older tools use RC2 or 3DES.
  # -clcerts: the certificate the file binds to its key.
  if ! errors="$(with_password openssl pkcs12 -legacy -in "$pkcs12" -passin fd:3 -nokeys -clcerts \
                   -out "$private/signer.pem" 2>&1 >/dev/null)"; then
    case "$errors" in
      *"invalid password"*|*"bad decrypt"*) fail "wrong password for \"$pkcs12\" ($password_source)" ;;
      *) fail "\"$pkcs12\" is not a readable PKCS#12 file" ;;
    esac
  fi
  openssl x509 -in "$private/signer.pem" -noout 2>/dev/null || fail "no certificate for the key in \"$pkcs12\""
  with_password openssl pkcs12 -legacy -in "$pkcs12" -passin fd:3 -nokeys -out "$private/all.pem" 2>/dev/null ||
    fail "\"$pkcs12\" is not a readable PKCS#12 file"
else
  cp -- "$cert" "$private/all.pem" || cannot "cannot write into \"$private\""
  # openssl reaches the token through the engine of libengine-pkcs11-openssl,
  # which osslsigncode loads too; the module is named in a configuration file
  # (quoted, so that openssl expands nothing in the path).
  quoted="${module//\\/\\\\}" quoted="${quoted//\"/\\\"}"
  printf '%s\n' "openssl_conf = signing" "[signing]" "engines = signing_engines" \
    "[signing_engines]" "pkcs11 = signing_pkcs11" "[signing_pkcs11]" "MODULE_PATH = \"$quoted\"" \
    >"$private/openssl.cnf" || cannot "cannot write into \"$private\""
  if ! errors="$(OPENSSL_CONF="$private/openssl.cnf" with_password openssl pkey -engine pkcs11 -inform ENGINE \
                   -in "$key" -passin fd:3 -pubout -out "$private/key.pub" </dev/null 2>&1)"; then
    case "$errors" in
      *"PIN incorrect"*) fail "wrong PIN for the token ($password_source); nothing was changed" ;;
    esac
    printf '%s\n' "$errors" | grep -v '^Engine "pkcs11" set.$' | sed 's/^/  /' >&2
    fail "cannot read the key \"$key\" through \"$module\""
  fi
  # osslsigncode signs with the first certificate of the file whose public
  # key is the key's.
  count="$(split_certificates "$cert" "$private/certificate")"
  for ((index = 1; index <= count; index++)); do
    if openssl x509 -in "$private/certificate-$index.pem" -noout -pubkey 2>/dev/null | cmp -s - "$private/key.pub"; then
      cp -- "$private/certificate-$index.pem" "$private/signer.pem"
      break
    fi
  done
  [ -f "$private/signer.pem" ] || fail "no certificate in \"$cert\" belongs to the key \"$key\""
fi

# Windows accepts an Authenticode signature only from a certificate that is
# meant for code signing and valid when it signs.
certificate() { openssl x509 -in "$private/signer.pem" -noout "$@" 2>/dev/null; }
subject="$(certificate -subject -nameopt RFC2253)" && usages="$(certificate -ext extendedKeyUsage)" &&
  not_before="$(certificate -startdate)" && not_after="$(certificate -enddate)" ||
  fail "cannot read the certificate for the key in \"${pkcs12:-$cert}\""
subject="${subject#subject=}" not_before="${not_before#notBefore=}" not_after="${not_after#notAfter=}"
# Extended key usage "Code Signing" is openssl's name for 1.3.6.1.5.5.7.3.3;
# the names of Microsoft's "Individual" and "Commercial Code Signing" OIDs end
# in the same words, so only a whole entry counts.
sed 1d <<<"$usages" | tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -qx 'Code Signing' ||
  fail "the certificate \"$subject\" is not for code signing (its extended key usage lacks Code Signing)"
[ "$(date -u -d "$not_before" +%s)" -le "$(date -u +%s)" ] ||
  fail "the certificate \"$subject\" is not valid before $not_before"
certificate -checkend 0 >/dev/null || fail "the certificate \"$subject\" expired on $not_after"

# The chain goes to $private/chain.pem: the signer, then, in order, the
# certificates of $private/all.pem that chain it to a root. The others a
# PKCS#12 file or --cert holds are not embedded.
# Whether certificate $1 is issued by the holder of certificate $2.
issued_by() {
  [ "$(openssl x509 -in "$1" -noout -issuer_hash)" = "$(openssl x509 -in "$2" -noout -subject_hash)" ] &&
    openssl verify -partial_chain -CAfile "$2" "$1" >/dev/null 2>&1
}
self_signed() {
  [ "$(openssl x509 -in "$1" -noout -issuer_hash)" = "$(openssl x509 -in "$1" -noout -subject_hash)" ]
}
count="$(split_certificates "$private/all.pem" "$private/candidate")"
openssl x509 -in "$private/signer.pem" -out "$private/chain.pem" || cannot "cannot write into \"$private\""
current="$private/signer.pem" used=" "
while ! self_signed "$current"; do
  next=""
  for ((index = 1; index <= count; index++)); do
    [[ "$used" != *" $index "* ]] && issued_by "$current" "$private/candidate-$index.pem" && { next="$index"; break; }
  done
  [ -n "$next" ] || break
  used+="$next " current="$private/candidate-$next.pem"
  openssl x509 -in "$current" >>"$private/chain.pem" || cannot "cannot write into \"$private\""
done

# Keys and digests Windows refuses, in the chain, refused before signing.
count="$(split_certificates "$private/chain.pem" "$private/link")"
for ((index = 1; index <= count; index++)); do
  weakness="$(weak_certificate "$private/link-$index.pem")"
  [ -z "$weakness" ] || {
    link="$(openssl x509 -in "$private/link-$index.pem" -noout -subject -nameopt RFC2253)"
    fail "the certificate \"${link#subject=}\" $(sed -z 's/\n\(.\)/; \1/g' <<<"$weakness"); $windows_algorithms"
  }
done

# The signed files are checked against the signer's own chain, and the
# system's roots for a chain that ends below one of them; offline.
{ cat -- "$private/chain.pem" && { [ ! -r /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt; }; } \
  >"$private/roots.pem" || cannot "cannot write into \"$private\""
[ -f "$tsa_ca" ] && [ -r "$tsa_ca" ] || fail "cannot read the timestamp's root certificates \"$tsa_ca\""
openssl x509 -in "$tsa_ca" -noout 2>/dev/null || fail "\"$tsa_ca\" holds no PEM certificate"

# The PKCS#12 file osslsigncode signs with: the key, and the chain alone in
# place of every certificate the operator's file holds. It goes through a
# pipe only, without a password of its own.
signing_pkcs12() {
  with_password openssl pkcs12 -legacy -in "$pkcs12" -passin fd:3 -nocerts -nodes 2>/dev/null |
    openssl pkcs12 -export -in "$private/chain.pem" -inkey /dev/stdin -passout pass: 2>/dev/null
}
# Signs file $1 into file $2 under the program name $3, without a timestamp.
sign_file() {
  local details=(-h sha256 -n "$3")
  [ -z "$url" ] || details+=(-i "$url")
  if [ -n "$pkcs12" ]; then
    osslsigncode sign "${details[@]}" -pkcs12 <(signing_pkcs12) -in "$1" -out "$2"
  else
    # The engine of libengine-pkcs11-openssl loads the module.
    with_password osslsigncode sign "${details[@]}" -pkcs11module "$module" -key "$key" \
      -certs "$private/chain.pem" -readpass /dev/fd/3 -in "$1" -out "$2"
  fi
}
# Checks signed file $1 as check-shipped.sh checks a shipped launcher,
# with $2 timestamps; the report goes to $private/report.
checks=0
signature_holds() {
  local folder="$private/check-$((checks += 1))"
  mkdir -- "$folder" && check_signature "$1" "$private/roots.pem" "$tsa_ca" "$folder" >"$private/report" ||
    cannot "cannot write into \"$private\""
  $signature_readable && [ -z "$signature_fault" ] && [ "$timestamps" -eq "$2" ]
}
# Adds to signed file $1 a timestamp from the first server of $servers whose
# timestamp holds, each given $timestamp_wait seconds to answer.
add_timestamp() {
  local server status refused
  log="$private/log"
  for server in "${servers[@]}"; do
    status=0
    wait_for timeout -k 5 "$timestamp_wait" osslsigncode add -h sha256 -ts "$server" -in "$1" -out "$1.stamped" ||
      status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      echo "$program: no answer from $server within $timestamp_wait s" >&2
    elif [ "$status" -ne 0 ]; then
      echo "$program: no timestamp from $server; osslsigncode says:" >&2
      grep -v -e '^Succeeded$' -e '^Failed$' "$log" | sed 's/^/  /' >&2 || true
    elif signature_holds "$1.stamped" 1; then
      mv -f -- "$1.stamped" "$1"
      return 0
    else
      refused="${signature_fault:-it holds $timestamps timestamps, not one}"
      echo "$program: the timestamp from $server is refused: $refused" >&2
      grep '^timestamp:' -A 20 "$private/report" | sed 's/^/  /' >&2 || true
    fi
    rm -f -- "$1.stamped"
  done
  return 1
}

signed=()
for index in "${!inputs[@]}"; do
  input="${inputs[$index]}" target="${targets[$index]}"
  shown="${name:-$(basename -- "$input" .exe)}"
  folder="$(mktemp -d "$(dirname -- "$target")/.$(basename -- "$target").signing.XXXXXX" 2>/dev/null)" ||
    cannot "cannot write beside \"$target\""
  scratch+=("$folder")
  # osslsigncode reports on standard output; its lines help only on failure.
  if ! log="$(sign_file "$input" "$folder/signed" "$shown" </dev/null 2>&1)"; then
    case "$log" in
      *"PIN incorrect"*) fail "wrong PIN for the token ($password_source); nothing was changed" ;;
    esac
    printf '%s\n' "$log" | grep -v '^Succeeded$' | sed 's/^/  /' >&2
    fail "signing \"$input\" failed; nothing was changed"
  fi
  if ! signature_holds "$folder/signed" 0; then
    sed 's/^/  /' "$private/report" >&2
    if ! $verified; then
      fail "the signed \"$input\" does not verify against the chain of \"$subject\"; nothing was changed"
    fi
    fail "the signed \"$input\" is not what a shipped launcher carries: $signature_fault; nothing was changed"
  fi
  if [ ${#servers[@]} -gt 0 ] && ! add_timestamp "$folder/signed"; then
    fail "no timestamp from ${servers[*]} that holds; nothing was changed"
  fi
  chmod --reference="$input" "$folder/signed"
  signed+=("$folder/signed")
done

# All or nothing: each target is copied before the first rename, so that a
# rename that fails can put the ones before it back; and no signal stops the
# renames halfway.
trap '' INT TERM
for index in "${!signed[@]}"; do
  target="${targets[$index]}"
  [ ! -e "$target" ] || cp -p -- "$target" "${signed[$index]}.original" 2>/dev/null ||
    fail "cannot keep a copy of \"$target\" while signing; nothing was changed"
done
for index in "${!signed[@]}"; do
  if ! error="$(mv -f -- "${signed[$index]}" "${targets[$index]}" 2>&1)"; then
    failed="cannot put the signed file in place of \"${targets[$index]}\" (${error##*: })"
    still_signed=()
    for ((before = 0; before < index; before++)); do
      if [ -e "${signed[$before]}.original" ]; then
        mv -f -- "${signed[$before]}.original" "${targets[$before]}" 2>/dev/null || still_signed+=("\"${targets[$before]}\"")
      else
        rm -f -- "${targets[$before]}" 2>/dev/null || still_signed+=("\"${targets[$before]}\"")
      fi
    done
    [ ${#still_signed[@]} -gt 0 ] || fail "$failed; nothing was changed"
    fail "$failed; signed, and not put back: ${still_signed[*]}; every other file is as it was"
  fi
done
for target in "${targets[@]}"; do
  echo "signed: $target (by $subject)"
done
