# Sourced by the release tools. The algorithms Windows accepts in an
# Authenticode signature and in its timestamp: digests of SHA-256 or
# stronger, RSA keys of 2048 bits or more, EC keys on P-256, P-384 or P-521.
# Names are openssl's names of the algorithms' OIDs.
windows_algorithms="Windows accepts SHA-256 or stronger digests, RSA keys of 2048 bits or more, and EC keys on P-256, P-384 or P-521"

strong_digest() {
  case "$1" in sha256|sha384|sha512) ;; *) return 1 ;; esac
}

# The signature algorithm of a signer info or a certificate; a signer info
# may name the key's algorithm alone, beside a digest named apart.
strong_signature_algorithm() {
  case "$1" in
    rsaEncryption|id-ecPublicKey) ;;
    sha256WithRSAEncryption|sha384WithRSAEncryption|sha512WithRSAEncryption) ;;
    ecdsa-with-SHA256|ecdsa-with-SHA384|ecdsa-with-SHA512) ;;
    *) return 1 ;;
  esac
}

# weak_certificate PEM: prints a line for each thing Windows refuses in the
# certificate in file PEM, its key and the algorithm it is signed with; the
# signature of a self-signed root does not count (the root is trusted for
# its key). Prints nothing when it refuses nothing.
weak_certificate() {
  local key bits curve algorithm hashes
  if ! key="$(openssl x509 -in "$1" -noout -pubkey 2>/dev/null | openssl pkey -pubin -noout -text 2>/dev/null)"; then
    echo "has a key openssl cannot read"
    return
  fi
  bits="$(sed -n '1s/^.*Public-Key: (\([0-9]*\) bit)$/\1/p' <<<"$key")"
  curve="$(sed -n 's/^NIST CURVE: //p; s/^ASN1 OID: \(.*\)/OID \1/p' <<<"$key" | tail -n 1)"
  if grep -q '^Modulus:' <<<"$key"; then
    [ "${bits:-0}" -ge 2048 ] || echo "has an RSA key of ${bits:-unknown} bits"
  elif [ -n "$curve" ]; then
    case "$curve" in P-256|P-384|P-521) ;; *) echo "has an EC key on the curve ${curve#OID }" ;; esac
  else
    echo "has a key neither RSA nor EC"
  fi
  mapfile -t hashes < <(openssl x509 -in "$1" -noout -subject_hash -issuer_hash 2>/dev/null)
  [ "${hashes[0]:-}" != "${hashes[1]:-}" ] || return 0
  algorithm="$(openssl x509 -in "$1" -noout -text \
                 -certopt no_header,no_version,no_serial,no_validity,no_subject,no_issuer,no_pubkey,no_extensions,no_sigdump,no_aux |
               sed -n '1s/^ *Signature Algorithm: *//p' || true)"
  strong_signature_algorithm "$algorithm" || echo "is signed with ${algorithm:-an algorithm openssl does not name}"
  return 0
}
