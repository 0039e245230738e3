#!/usr/bin/env bash
# Tells whether a shipped launcher, signed or not, was built from this source
# for this release: SHIPPED is the file players received, REBUILT a fresh
# build of the same source tag for the same release folder (see the README,
# "Checking a shipped launcher").
#
#   tools/check-shipped.sh [--ca FILE] [--tsa-ca FILE] SHIPPED REBUILT
#
#   --ca FILE      root certificates the signature must chain to (PEM;
#                  default: the system's, /etc/ssl/certs/ca-certificates.crt)
#   --tsa-ca FILE  root certificates for the signature's timestamp, if it
#                  has one (default: the system's)
#
# An unsigned SHIPPED matches when it is byte-identical to REBUILT. A signed
# one matches when its signature verifies and, with the signature removed,
# it is byte-identical to REBUILT; the signer is printed. The last line is
# the verdict, "match: ..." (exit code 0) or "no match: ..." (exit code 1);
# a wrong command line or an unreadable file exits with code 2.
#
# Why removing the signature gives back the build byte for byte: signing
# appends the signature at the end of the file, after padding the file to a
# multiple of 8 bytes, and writes the signature's place and a new checksum
# into the header. The build's size is a multiple of its 512-byte file
# alignment, so no padding is added; remove-signature drops the signature,
# clears its place in the header and writes the checksum of what is left,
# which is the checksum the build wrote (so with osslsigncode 2.5 and 2.9,
# whichever of them signed the file). Byte identity then covers the
# whole file, header included, which the Authenticode digest would not: it
# leaves out the checksum, the signature's place and the padding.
set -euo pipefail

program="check-shipped"
usage() { echo "$program: $*" >&2; echo "usage: $0 [--ca FILE] [--tsa-ca FILE] SHIPPED REBUILT" >&2; exit 2; }
trouble() { echo "$program: $*" >&2; exit 2; }

system_roots=/etc/ssl/certs/ca-certificates.crt
ca="$system_roots" tsa_ca="$system_roots"
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ca|--tsa-ca)
      [ $# -ge 2 ] || usage "$1 needs a value"
      if [ "$1" = --ca ]; then ca="$2"; else tsa_ca="$2"; fi
      shift 2 ;;
    --) shift; files+=("$@"); break ;;
    -*) usage "unknown option $1" ;;
    *) files+=("$1"); shift ;;
  esac
done
[ ${#files[@]} -eq 2 ] || usage "give the shipped file and the rebuilt one"
shipped="${files[0]}" rebuilt="${files[1]}"
for file in "$shipped" "$rebuilt"; do
  [ -f "$file" ] && [ -r "$file" ] || trouble "cannot read \"$file\""
done

# The unsigned little-endian integer of $3 bytes at offset $2 of file $1.
read_uint() {
  local value=0 shift=0 byte
  for byte in $(od -An -v -tu1 -j "$2" -N "$3" -- "$1"); do
    value=$((value | byte << shift)) shift=$((shift + 8))
  done
  echo "$value"
}

# The size of the signature (the PE security directory) of file $1; 0 for an
# unsigned file or a file that is not a PE image.
signature_size() {
  local pe magic directory
  [ "$(head -c 2 -- "$1")" = "MZ" ] || { echo 0; return; }
  pe="$(read_uint "$1" 60 4)"
  [ "$(od -An -v -tx1 -j "$pe" -N 4 -- "$1" | tr -d ' \n')" = "50450000" ] || { echo 0; return; }
  magic="$(read_uint "$1" $((pe + 24)) 2)"
  case "$magic" in
    267) directory=$((pe + 24 + 128)) ;;  # PE32
    523) directory=$((pe + 24 + 144)) ;;  # PE32+
    *) echo 0; return ;;
  esac
  read_uint "$1" $((directory + 4)) 4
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

if [ "$(signature_size "$shipped")" -eq 0 ]; then
  if cmp -s -- "$shipped" "$rebuilt"; then
    echo "match: \"$shipped\" (unsigned) is byte-identical to \"$rebuilt\""
    exit 0
  fi
  echo "no match: \"$shipped\" (unsigned) differs from \"$rebuilt\" $(first_difference "$shipped" "$rebuilt")"
  exit 1
fi

command -v osslsigncode >/dev/null || trouble "osslsigncode is not installed (tools/install-deps.sh installs it)"
[ -r "$ca" ] || trouble "cannot read the root certificates \"$ca\""
[ -r "$tsa_ca" ] || trouble "cannot read the timestamp root certificates \"$tsa_ca\""

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT

verified=true
report="$(osslsigncode verify -CAfile "$ca" -TSA-CAfile "$tsa_ca" -in "$shipped" </dev/null 2>&1)" || verified=false
# The first "Subject:" and "Issuer :" after "Signer's certificate:", in the
# form both osslsigncode 2.5 and 2.9 print.
signer_line() {
  awk -v key="$1" '/^Signer.s certificate:/ { found = 1 }
                   found && $1 == key { sub(/^[ \t]*[A-Za-z]+ *: /, ""); print; exit }' <<<"$report"
}
signer="$(signer_line Subject:)" issuer="$(signer_line Issuer)"
if [ -n "$signer" ]; then
  echo "signer: $signer, issued by $issuer"
else
  # osslsigncode names the signer only once the file's digest matches the one signed.
  echo "signer: not shown; osslsigncode stopped before it"
fi
if $verified; then
  echo "signature: verified against \"$ca\""
else
  echo "signature: does not verify against \"$ca\"; osslsigncode says:"
  grep -E -i 'fail|error|mismatch|not ok|unable' <<<"$report" | grep -v '^Failed$' | sed 's/^/  /' || true
fi

if ! osslsigncode remove-signature -in "$shipped" -out "$work/unsigned" >/dev/null 2>&1 </dev/null; then
  echo "no match: the signature of \"$shipped\" cannot be removed: it is not a well-formed signed file"
  exit 1
fi
if ! cmp -s -- "$work/unsigned" "$rebuilt"; then
  echo "no match: \"$shipped\" with its signature removed differs from \"$rebuilt\" $(first_difference "$work/unsigned" "$rebuilt")"
  exit 1
fi
if ! $verified; then
  echo "no match: \"$shipped\" holds the code of \"$rebuilt\", but its signature does not verify"
  exit 1
fi
echo "match: \"$shipped\" with its signature removed is byte-identical to \"$rebuilt\"; signed by $signer"
