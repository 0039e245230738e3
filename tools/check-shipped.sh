#!/usr/bin/env bash
# Tells whether a shipped launcher, signed or not, was built from this source
# for this release and signed by the operator: SHIPPED is the file players
# received, REBUILT a fresh build of the same source tag for the same release
# folder (see docs/operator-guide.md, "Checking a shipped launcher").
#
#   tools/check-shipped.sh [--ca FILE] [--tsa-ca FILE] [--signer-sha256 HEX] [--online] SHIPPED REBUILT
#
#   --ca FILE            root certificates the signature must chain to (PEM;
#                        default: the system's, /etc/ssl/certs/ca-certificates.crt)
#   --tsa-ca FILE        root certificates for the signature's timestamp, if it
#                        has one (default: the system's)
#   --signer-sha256 HEX  the SHA-256 fingerprint of the operator's signing
#                        certificate, as `openssl x509 -noout -fingerprint
#                        -sha256` prints it (colons and case optional); any
#                        other signer is no match
#   --online             also ask the CRL distribution points of the
#                        certificates whether one is revoked (waits at most
#                        15 seconds); without it nothing goes to the network
#
# An unsigned SHIPPED matches when it is byte-identical to REBUILT. A signed
# one matches when it carries exactly one signature, with no unsigned
# attribute but at most one RFC 3161 timestamp, that signature verifies (and
# its timestamp, if any), comes from the pinned signer when one is given, and
# attaching it to REBUILT gives SHIPPED byte for byte. Every signer found is
# printed with its fingerprint. The last line is the verdict, "match: ..."
# (exit code 0) or "no match: ..." (exit code 1); a wrong command line or an
# unreadable file exits with code 2.
#
# Why attaching the signature gives SHIPPED back byte for byte: signing
# appends one certificate-table entry at the end of the file (after padding
# the file to 8 bytes, which a build aligned to 512 bytes never needs), holding
# the DER signature padded with zeros to 8 bytes, and writes the table's place
# and a new checksum into the header. attach-signature does the same with the
# signature that extract-signature takes out, re-encoded, so that nothing the
# entry holds after it survives (osslsigncode 2.5 and 2.9 lay the table out
# alike). The comparison then covers the header checksum, the table's place
# and size, the entry and its padding, which the Authenticode digest leaves
# out. What no digest covers either is the signature's unsigned attributes:
# they are checked one by one.
set -euo pipefail

program="check-shipped"
. "$(dirname -- "$0")/split-certificates.sh"

usage() {
  echo "$program: $*" >&2
  echo "usage: $0 [--ca FILE] [--tsa-ca FILE] [--signer-sha256 HEX] [--online] SHIPPED REBUILT" >&2
  exit 2
}
trouble() { echo "$program: $*" >&2; exit 2; }

system_roots=/etc/ssl/certs/ca-certificates.crt
online_wait=15
ca="$system_roots" tsa_ca="$system_roots" pinned="" online=false
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ca|--tsa-ca|--signer-sha256)
      [ $# -ge 2 ] || usage "$1 needs a value"
      case "$1" in
        --ca) ca="$2" ;;
        --tsa-ca) tsa_ca="$2" ;;
        --signer-sha256) pinned="$2" ;;
      esac
      shift 2 ;;
    --online) online=true; shift ;;
    --) shift; files+=("$@"); break ;;
    -*) usage "unknown option $1" ;;
    *) files+=("$1"); shift ;;
  esac
done
[ ${#files[@]} -eq 2 ] || usage "give the shipped file and the rebuilt one"
shipped="${files[0]}" rebuilt="${files[1]}"
# The names are printed; a newline in one could forge a verdict line.
for name in "$shipped" "$rebuilt" "$ca" "$tsa_ca"; do
  case "$name" in *[[:cntrl:]]*) usage "a file name holds a control character; rename the file" ;; esac
done
if [ -n "$pinned" ]; then
  pinned="$(tr -d ':' <<<"${pinned^^}")"
  [[ "$pinned" =~ ^[0-9A-F]{64}$ ]] || usage "--signer-sha256 takes the 64 hex digits of a SHA-256 fingerprint"
fi
for file in "$shipped" "$rebuilt"; do
  [ -f "$file" ] && [ -r "$file" ] || trouble "cannot read \"$file\""
done

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
# Every later step reads this one copy, so SHIPPED cannot change between them.
cp -- "$shipped" "$work/shipped" 2>/dev/null || trouble "cannot read \"$shipped\""

# The unsigned little-endian integer of $3 bytes at offset $2 of file $1;
# nothing when the file ends before them.
read_uint() {
  local bytes value=0 shift=0 byte
  bytes=($(od -An -v -tu1 -j "$2" -N "$3" -- "$1" 2>/dev/null)) || true
  [ ${#bytes[@]} -eq "$3" ] || return 0
  for byte in "${bytes[@]}"; do
    value=$((value | byte << shift)) shift=$((shift + 8))
  done
  echo "$value"
}

# The size of the signature (the PE security directory) of file $1; 0 for an
# unsigned file or a file that is not a PE image.
signature_size() {
  local pe magic directory size
  [ "$(head -c 2 -- "$1")" = "MZ" ] || { echo 0; return; }
  pe="$(read_uint "$1" 60 4)"
  [ -n "$pe" ] && [ "$(od -An -v -tx1 -j "$pe" -N 4 -- "$1" 2>/dev/null | tr -d ' \n')" = "50450000" ] ||
    { echo 0; return; }
  magic="$(read_uint "$1" $((pe + 24)) 2)"
  case "$magic" in
    267) directory=$((pe + 24 + 128)) ;;  # PE32
    523) directory=$((pe + 24 + 144)) ;;  # PE32+
    *) echo 0; return ;;
  esac
  size="$(read_uint "$1" $((directory + 4)) 4)"
  echo "${size:-0}"
}

# Where file $1 first differs from the build $2: the first differing byte,
# counted from 1, outside the header checksum (which follows every change).
first_difference() {
  local checksum text
  checksum=$(($(read_uint "$2" 60 4) + 88 + 1))
  text="$(cmp -l -- "$1" "$2" 2>/dev/null |
          awk -v c="$checksum" '$1 < c || $1 > c + 3 { print "at byte " $1; exit }' || true)"
  if [ -n "$text" ]; then
    echo "$text"
  elif [ "$(stat -c %s -- "$1")" -ne "$(stat -c %s -- "$2")" ]; then
    echo "in size ($(stat -c %s -- "$1") and $(stat -c %s -- "$2") bytes)"
  else
    echo "only in the header checksum"
  fi
}

[ "$(signature_size "$rebuilt")" -eq 0 ] ||
  trouble "\"$rebuilt\" is signed; give the fresh, unsigned build as REBUILT"

if [ "$(signature_size "$work/shipped")" -eq 0 ]; then
  if cmp -s -- "$work/shipped" "$rebuilt"; then
    echo "match: \"$shipped\" (unsigned) is byte-identical to \"$rebuilt\""
    exit 0
  fi
  echo "no match: \"$shipped\" (unsigned) differs from \"$rebuilt\" $(first_difference "$work/shipped" "$rebuilt")"
  exit 1
fi

command -v osslsigncode >/dev/null || trouble "osslsigncode is not installed (tools/install-deps.sh installs it)"
for roots in "$ca" "$tsa_ca"; do
  [ -f "$roots" ] && [ -r "$roots" ] || trouble "cannot read the root certificates \"$roots\""
  openssl x509 -in "$roots" -noout 2>/dev/null || trouble "\"$roots\" holds no PEM certificate"
done
. "$(dirname -- "$0")/osslsigncode-offline.sh"
if $online && [ ${#osslsigncode_offline[@]} -eq 0 ]; then
  trouble "this osslsigncode cannot ask CRL distribution points; --online needs a newer one"
fi

# The header of the DER element at byte $2 of file $1, as "HEADER_LENGTH
# LENGTH TYPE". Only the first line asn1parse prints is read: the lines after
# it can hold text from inside the signature, newlines included.
der_header() {
  local from=()
  [ "$2" = 0 ] || from=(-offset "$2")  # asn1parse takes no offset 0
  openssl asn1parse -inform DER -in "$1" "${from[@]}" 2>/dev/null | tr -d '\000' |
    sed -n '1s/^ *[0-9]*:d=0 *hl= *\([0-9]*\) *l= *\([0-9]*\) *[a-z]*: *\(.*[^ ]\) *$/\1 \2 \3/p' || true
}
der_type() {
  local header length type
  read -r header length type <<<"$(der_header "$1" "$2")"
  echo "$type"
}
# The offsets of the elements inside the constructed DER element at byte $2
# of file $1, one a line.
der_children() {
  local header length type position end
  read -r header length type <<<"$(der_header "$1" "$2")"
  [ -n "$length" ] || return 0
  position=$(($2 + header)) end=$(($2 + header + length))
  while [ "$position" -lt "$end" ]; do
    echo "$position"
    read -r header length type <<<"$(der_header "$1" "$position")"
    [ -n "$length" ] || return 0
    position=$((position + header + length))
  done
}

# Prints a "signer:" line and a "signer SHA-256:" line for each signer of the
# PKCS#7 signature in file $1, each prefixed with $2 ("nested " for a
# signature inside another). openssl finds the certificate of each signer
# info as the verification does; subjects are printed with control
# characters escaped.
signer_lists=0
name_signers() {
  local file="$1" role="$2" list certificates index pem subject issuer fingerprint
  list="$work/signers-$((signer_lists += 1))"
  if ! openssl smime -verify -inform DER -in "$file" -noverify -nosigs -signer "$list.pem" \
         -out /dev/null </dev/null >/dev/null 2>&1; then
    echo "${role}signer: not found in the signature"
    signers+=("a signer not found in the signature")
    return 1
  fi
  certificates="$(split_certificates "$list.pem" "$list")"
  for ((index = 1; index <= certificates; index++)); do
    pem="$list-$index.pem"
    subject="$(openssl x509 -in "$pem" -noout -subject -nameopt compat)" subject="${subject#subject=}"
    issuer="$(openssl x509 -in "$pem" -noout -issuer -nameopt compat)" issuer="${issuer#issuer=}"
    fingerprint="$(openssl x509 -in "$pem" -noout -fingerprint -sha256)" fingerprint="${fingerprint#*=}"
    echo "${role}signer: $subject, issued by $issuer"
    echo "${role}signer SHA-256: $fingerprint"
    signers+=("$subject")
    if [ -z "$role" ] && [ -z "$signer" ]; then
      signer="$subject" signer_fingerprint="$fingerprint"
    fi
  done
}

# Names the signers of the PKCS#7 signature in file $1 ($2 as for
# name_signers) and walks the unsigned attributes of its signer infos:
# counts the signatures (nested ones included) and the file's own
# timestamps, and records anything else in "unexpected".
signatures=0 timestamps=0 nested_signatures=0 signer="" signer_fingerprint=""
signers=() unexpected=()
inspect_signature() {
  local file="$1" role="$2" elements signer_info fields attribute parts oid values value nested header length
  if ! name_signers "$file" "$role"; then
    signatures=$((signatures + 1))
    return
  fi
  # ContentInfo { contentType, [0] { SignedData } }; the signer infos are
  # the last element of SignedData.
  mapfile -t elements < <(der_children "$file" 0)
  mapfile -t elements < <(der_children "$file" "${elements[1]:-}")
  mapfile -t elements < <(der_children "$file" "${elements[0]:-}")
  for signer_info in $(der_children "$file" "${elements[*]: -1}"); do
    signatures=$((signatures + 1))
    mapfile -t fields < <(der_children "$file" "$signer_info")
    [ "$(der_type "$file" "${fields[*]: -1}")" = "cont [ 1 ]" ] || continue
    for attribute in $(der_children "$file" "${fields[*]: -1}"); do
      mapfile -t parts < <(der_children "$file" "$attribute")  # type, SET of values
      oid="$(der_type "$file" "${parts[0]:-}")" oid="${oid##*:}"
      mapfile -t values < <(der_children "$file" "${parts[1]:-}")
      case "$oid" in
        1.3.6.1.4.1.311.3.3.1)  # an RFC 3161 timestamp
          if [ -z "$role" ]; then timestamps=$((timestamps + ${#values[@]})); fi ;;
        1.3.6.1.4.1.311.2.4.1)  # nested signatures, each a ContentInfo
          for value in "${values[@]}"; do
            nested="$work/nested-$((nested_signatures += 1)).der"
            read -r header length _ <<<"$(der_header "$file" "$value")"
            dd if="$file" of="$nested" bs=64K iflag=skip_bytes,count_bytes skip="$value" \
               count=$((header + length)) status=none
            inspect_signature "$nested" "nested "
          done ;;
        *) unexpected+=("the unsigned attribute $oid") ;;
      esac
    done
  done
}

# The signature as osslsigncode reads it; in PEM, which osslsigncode 2.5
# and 2.9 alike write re-encoded and read back.
if ! osslsigncode extract-signature -pem -in "$work/shipped" -out "$work/signature.pem" </dev/null >/dev/null 2>&1 ||
   ! openssl pkcs7 -in "$work/signature.pem" -outform DER -out "$work/signature.der" 2>/dev/null; then
  echo "no match: the signature of \"$shipped\" cannot be read: it is not a well-formed signed file"
  exit 1
fi
inspect_signature "$work/signature.der" ""
[ "$timestamps" -le 1 ] || unexpected+=("$timestamps timestamps")

# Verifies the one signature offline against the roots; prints the
# "signature:" and "timestamp:" lines and sets verified and timestamp_verified.
verify_signature() {
  local report
  report="$(osslsigncode verify -CAfile "$ca" -TSA-CAfile "$tsa_ca" ${osslsigncode_offline[@]+"${osslsigncode_offline[@]}"} \
              -in "$work/shipped" </dev/null 2>&1)" && verified=true
  if $verified; then
    echo "signature: verified against \"$ca\""
  else
    echo "signature: does not verify against \"$ca\"; osslsigncode says:"
    grep -E -i 'fail|error|mismatch|not ok|unable' <<<"$report" | grep -v '^Failed$' | sed 's/^/  /' || true
  fi
  if [ "$timestamps" -eq 0 ]; then
    echo "timestamp: none"
  # The report repeats texts of the signature, which can add lines to it but
  # remove none: the timestamp holds when the line saying so is the only line
  # about it.
  elif [ "$(grep -c '^Timestamp Server Signature verification: ok$' <<<"$report")" -eq 1 ] &&
       ! grep -q -e '^Timestamp Server Signature verification: failed' -e '^Timestamp is not available' <<<"$report"; then
    echo "timestamp: verified against \"$tsa_ca\""
  else
    timestamp_verified=false
    echo "timestamp: does not verify against \"$tsa_ca\""
  fi
}

# Verifies the signature again, letting osslsigncode fetch the CRL of every
# CRL distribution point, for at most $online_wait seconds; prints the
# "revocation:" line and sets revocation to good, revoked or unknown.
check_revocation() {
  local report status=0
  report="$(timeout -k 2 "$online_wait" osslsigncode verify -CAfile "$ca" -TSA-CAfile "$tsa_ca" \
              -in "$work/shipped" </dev/null 2>&1)" || status=$?
  if [ "$status" -eq 0 ]; then
    revocation=good
    if grep -q 'CRL verification: ok' <<<"$report"; then
      echo "revocation: not revoked (checked online)"
    else
      echo "revocation: nothing to check online: no certificate names a CRL distribution point"
    fi
  elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    revocation=unknown
    echo "revocation: not known: no answer from the CRL distribution points within $online_wait s"
  elif grep -q 'certificate revoked' <<<"$report"; then
    revocation=revoked
    echo "revocation: revoked (checked online)"
  else
    revocation=unknown
    echo "revocation: not known: the CRL could not be fetched or checked; osslsigncode says:"
    grep -E -i 'crl|http failure' <<<"$report" | sed 's/^/  /' || true
  fi
}

verified=false timestamp_verified=true revocation=""
if [ "$signatures" -ne 1 ]; then
  echo "signature: not verified: a shipped launcher carries one signature, this file $signatures"
else
  verify_signature
  if ! $online; then
    echo "revocation: not checked (offline; --online asks the CRL distribution points)"
  elif ! $verified; then
    echo "revocation: not checked: the signature does not verify"
  else
    check_revocation
  fi
fi

if ! osslsigncode remove-signature -in "$work/shipped" -out "$work/unsigned" >/dev/null 2>&1 </dev/null; then
  echo "no match: the signature of \"$shipped\" cannot be removed: it is not a well-formed signed file"
  exit 1
fi
if ! cmp -s -- "$work/unsigned" "$rebuilt"; then
  echo "no match: \"$shipped\" with its signature removed differs from \"$rebuilt\" $(first_difference "$work/unsigned" "$rebuilt")"
  exit 1
fi
if [ "$signatures" -ne 1 ]; then
  listed="$(printf '%s; ' "${signers[@]}")"
  echo "no match: \"$shipped\" carries $signatures signatures, not one: by ${listed%; }"
  exit 1
fi
if [ ${#unexpected[@]} -gt 0 ]; then
  listed="$(printf '%s, ' "${unexpected[@]}")"
  echo "no match: the signature of \"$shipped\" holds what a shipped launcher's does not: ${listed%, }"
  exit 1
fi
# attach-signature verifies what it attaches; against no root at all it
# stops before it would fetch any CRL, and writes the file all the same.
osslsigncode attach-signature -sigin "$work/signature.pem" -CAfile /dev/null -TSA-CAfile /dev/null \
  -in "$rebuilt" -out "$work/attached" </dev/null >/dev/null 2>&1 || true
if [ ! -f "$work/attached" ]; then
  echo "no match: the signature of \"$shipped\" cannot be attached to \"$rebuilt\""
  exit 1
fi
if ! cmp -s -- "$work/shipped" "$work/attached"; then
  echo "no match: \"$shipped\" holds the code of \"$rebuilt\" and its signature, but is not the two put together:" \
       "it differs from \"$rebuilt\" with that signature attached $(first_difference "$work/shipped" "$work/attached")"
  exit 1
fi
if ! $verified; then
  echo "no match: \"$shipped\" holds the code of \"$rebuilt\", but its signature does not verify"
  exit 1
fi
if [ -n "$pinned" ] && [ "$(tr -d ':' <<<"$signer_fingerprint")" != "$pinned" ]; then
  echo "no match: \"$shipped\" is signed by $signer ($signer_fingerprint), not by the signer of --signer-sha256"
  exit 1
fi
if ! $timestamp_verified; then
  echo "no match: \"$shipped\" holds the code of \"$rebuilt\", but its timestamp does not verify"
  exit 1
fi
case "$revocation" in
  revoked) echo "no match: the certificate that signed \"$shipped\" is revoked"; exit 1 ;;
  unknown) echo "no match: whether the certificate that signed \"$shipped\" is revoked could not be checked online"; exit 1 ;;
esac
echo "match: \"$shipped\" is \"$rebuilt\" with its signature attached, byte for byte; signed by $signer"
