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
# its timestamp, if any) with algorithms Windows accepts, comes from the
# pinned signer when one is given, and attaching it to REBUILT gives SHIPPED
# byte for byte (tools/check-signature.sh holds the checks of the signature,
# which sign-release.sh makes too). Sizes come first: a SHIPPED more than
# 1 MiB larger than REBUILT is no match before anything is copied. Every
# signer found is printed with its fingerprint. The last line is the verdict,
# "match: ..." (exit code 0) or "no match: ..." (exit code 1). Exit code 2,
# and no verdict, for a wrong command line, and for "cannot check: ..." when
# a file cannot be read or the check itself cannot run (no room in TMPDIR, a
# tool missing).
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
# Every parse below reads the C locale's bytes and names.
export LC_ALL=C

program="check-shipped"
. "$(dirname -- "$0")/check-signature.sh"
. "$(dirname -- "$0")/printable-names.sh"
. "$(dirname -- "$0")/scratch-folder.sh"

usage() {
  echo "$program: $*" >&2
  echo "usage: $0 [--ca FILE] [--tsa-ca FILE] [--signer-sha256 HEX] [--online] SHIPPED REBUILT" >&2
  exit 2
}
trouble() { echo "$program: cannot check: $*" >&2; exit 2; }

system_roots=/etc/ssl/certs/ca-certificates.crt
online_wait=15
# The largest certificate table a signed launcher carries.
table_limit=$((1 << 20))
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
# The names are printed; a line break in one could forge a verdict line.
for name in "$shipped" "$rebuilt" "$ca" "$tsa_ca" "${TMPDIR:-}"; do
  printable "$name" || usage "the file name $(printf '%q' "$name") holds a character that is not printable; rename the file"
done
if [ -n "$pinned" ]; then
  pinned="$(tr -d ':' <<<"${pinned^^}")"
  [[ "$pinned" =~ ^[0-9A-F]{64}$ ]] || usage "--signer-sha256 takes the 64 hex digits of a SHA-256 fingerprint"
fi
for file in "$shipped" "$rebuilt"; do
  [ -f "$file" ] && [ -r "$file" ] || trouble "cannot read \"$file\""
done
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || trouble "$tool is not installed (tools/install-deps.sh installs it)"
done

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
    echo "only in the header checksum (bytes $checksum to $((checksum + 3)))"
  fi
}

[ "$(signature_size "$rebuilt")" -eq 0 ] ||
  usage "\"$rebuilt\" is signed; give the fresh, unsigned build as REBUILT"

# Size first: signing adds a certificate table and nothing else.
size="$(stat -c %s -- "$shipped")" rebuilt_size="$(stat -c %s -- "$rebuilt")"
too_large() {
  echo "no match: \"$shipped\" is $1 bytes, more than \"$rebuilt\" ($rebuilt_size bytes) with a signature of 1 MiB at most"
  exit 1
}
[ "$size" -le $((rebuilt_size + table_limit)) ] || too_large "$size"
# The copy, the signature's files, the file with it removed and REBUILT
# with it attached.
work=""
trap '[ -z "$work" ] || rm -rf -- "$work"' EXIT
work="$(scratch_folder $((3 * size + 4 * (size > rebuilt_size ? size - rebuilt_size : 0) + (64 << 10))))" ||
  trouble "$work"
# Every later step reads this one copy, so SHIPPED cannot change between
# them; and a SHIPPED that grows meanwhile is copied only up to the limit.
if ! error="$(head -c $((rebuilt_size + table_limit + 1)) -- "$shipped" 2>&1 >"$work/shipped")"; then
  trouble "cannot copy \"$shipped\" into \"$work\": ${error##*: }"
fi
copied="$(stat -c %s -- "$work/shipped")"
[ "$copied" -le $((rebuilt_size + table_limit)) ] || too_large "more than $((rebuilt_size + table_limit))"

if [ "$(signature_size "$work/shipped")" -eq 0 ]; then
  if cmp -s -- "$work/shipped" "$rebuilt"; then
    echo "match: \"$shipped\" (unsigned) is byte-identical to \"$rebuilt\""
    exit 0
  fi
  echo "no match: \"$shipped\" (unsigned) differs from \"$rebuilt\" $(first_difference "$work/shipped" "$rebuilt")"
  exit 1
fi

for roots in "$ca" "$tsa_ca"; do
  [ -f "$roots" ] && [ -r "$roots" ] || trouble "cannot read the root certificates \"$roots\""
  openssl x509 -in "$roots" -noout 2>/dev/null || trouble "\"$roots\" holds no PEM certificate"
done
if $online && [ ${#osslsigncode_offline[@]} -eq 0 ]; then
  trouble "this osslsigncode cannot ask CRL distribution points; --online needs a newer one"
fi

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

check_signature "$work/shipped" "$ca" "$tsa_ca" "$work"
if ! $signature_readable; then
  echo "no match: the signature of \"$shipped\" cannot be read: it is not a well-formed signed file"
  exit 1
fi
revocation=""
if [ "$signatures" -eq 1 ]; then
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
if [ -n "$signature_fault" ]; then
  echo "no match: \"$shipped\" holds the code of \"$rebuilt\", but $signature_fault"
  exit 1
fi
if [ -n "$pinned" ] && [ "$(tr -d ':' <<<"$signer_fingerprint")" != "$pinned" ]; then
  echo "no match: \"$shipped\" is signed by $signer ($signer_fingerprint), not by the signer of --signer-sha256"
  exit 1
fi
case "$revocation" in
  revoked) echo "no match: the certificate that signed \"$shipped\" is revoked"; exit 1 ;;
  unknown) echo "no match: whether the certificate that signed \"$shipped\" is revoked could not be checked online"; exit 1 ;;
esac
echo "match: \"$shipped\" is \"$rebuilt\" with its signature attached, byte for byte; signed by $signer"
