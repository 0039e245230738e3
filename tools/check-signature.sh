# Sourced by the release tools: the one check of a signed file that both
# make, check-shipped.sh of a shipped launcher and sign-release.sh of what it
# signed.
. "$(dirname -- "${BASH_SOURCE[0]}")/split-certificates.sh"
. "$(dirname -- "${BASH_SOURCE[0]}")/osslsigncode-offline.sh"
. "$(dirname -- "${BASH_SOURCE[0]}")/der-walk.sh"
. "$(dirname -- "${BASH_SOURCE[0]}")/windows-algorithms.sh"

# check_signature FILE CA TSA_CA FOLDER: checks the Authenticode signature
# of the signed file FILE as a shipped launcher's must be: exactly one
# signature, with no unsigned attribute but at most one RFC 3161 timestamp;
# it verifies offline against the roots in CA, and its timestamp against
# TSA_CA; and it uses only algorithms Windows accepts, the timestamp's and
# every certificate's included. Its files go to FOLDER.
# Prints a "signer:" and a "signer SHA-256:" line for each signer, nested
# ones too, then a "signature:" and a "timestamp:" line. Sets
# signature_readable (false when FILE holds no signature that can be read),
# signer and signer_fingerprint (of the first signer), signatures and
# timestamps (how many), and signature_fault: what fails first, as words
# such as "its signature does not verify against ...", or nothing.
check_signature() {
  local file="$1" ca="$2" tsa_ca="$3"
  check_folder="$4" signer_lists=0 nested_signatures=0 timestamp_tokens=()
  signatures=0 timestamps=0 signer="" signer_fingerprint="" signers=() unexpected=() weak=()
  verified=false timestamp_verified=true signature_fault="" signature_readable=true
  # The signature as osslsigncode reads it; in PEM, which osslsigncode 2.5
  # and 2.9 alike write re-encoded and read back.
  if ! osslsigncode extract-signature -pem -in "$file" -out "$check_folder/signature.pem" </dev/null >/dev/null 2>&1 ||
     ! openssl pkcs7 -in "$check_folder/signature.pem" -outform DER -out "$check_folder/signature.der" 2>/dev/null; then
    signature_readable=false
    return
  fi
  inspect_signature "$check_folder/signature.der" ""
  [ "$timestamps" -le 1 ] || unexpected+=("$timestamps timestamps")
  if [ "$signatures" -ne 1 ]; then
    echo "signature: not verified: a shipped launcher carries one signature, this file $signatures"
  else
    verify_signature "$file" "$ca" "$tsa_ca"
    signature_algorithms "$check_folder/signature.der" "the "
    local token
    for token in ${timestamp_tokens[@]+"${timestamp_tokens[@]}"}; do
      signature_algorithms "$token" "the timestamp's "
    done
  fi
  local listed
  if [ "$signatures" -ne 1 ]; then
    listed="$(printf '%s; ' "${signers[@]}")"
    signature_fault="it carries $signatures signatures, not one: by ${listed%; }"
  elif [ ${#unexpected[@]} -gt 0 ]; then
    listed="$(printf '%s, ' "${unexpected[@]}")"
    signature_fault="its signature holds what a shipped launcher's does not: ${listed%, }"
  elif ! $verified; then
    signature_fault="its signature does not verify against \"$ca\""
  elif ! $timestamp_verified; then
    signature_fault="its timestamp does not verify against \"$tsa_ca\""
  elif [ ${#weak[@]} -gt 0 ]; then
    listed="$(printf '%s; ' "${weak[@]}")"
    signature_fault="it uses what Windows refuses: ${listed%; } ($windows_algorithms)"
  fi
  return 0
}

# Prints a "signer:" line and a "signer SHA-256:" line for each signer of the
# PKCS#7 signature in file $1, each prefixed with $2 ("nested " for a
# signature inside another). openssl finds the certificate of each signer
# info as the verification does; subjects are printed with control
# characters escaped.
name_signers() {
  local file="$1" role="$2" list certificates index pem subject issuer fingerprint
  list="$check_folder/signers-$((signer_lists += 1))"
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

# The offsets of the fields of the SignedData in the ContentInfo at byte 0
# of file $1, one a line.
signed_data_fields() {
  local elements
  mapfile -t elements < <(der_children "$1" 0)                   # contentType, [0]
  mapfile -t elements < <(der_children "$1" "${elements[1]:-}")  # SignedData
  der_children "$1" "${elements[0]:-}"
}
# The offsets of the signer infos of the signature in file $1, one a line;
# they are the last field of SignedData.
signer_infos() {
  local fields
  mapfile -t fields < <(signed_data_fields "$1")
  der_children "$1" "${fields[*]: -1}"
}

# Names the signers of the PKCS#7 signature in file $1 ($2 as for
# name_signers) and walks the unsigned attributes of its signer infos:
# counts the signatures (nested ones included) and the file's own
# timestamps, keeps a copy of each timestamp in timestamp_tokens, and
# records anything else in "unexpected".
inspect_signature() {
  local file="$1" role="$2" signer_info fields attribute parts oid values value nested
  if ! name_signers "$file" "$role"; then
    signatures=$((signatures + 1))
    return
  fi
  der_load "$file"
  for signer_info in $(signer_infos "$file"); do
    signatures=$((signatures + 1))
    mapfile -t fields < <(der_children "$file" "$signer_info")
    [ "$(der_type "$file" "${fields[*]: -1}")" = "cont [ 1 ]" ] || continue
    for attribute in $(der_children "$file" "${fields[*]: -1}"); do
      mapfile -t parts < <(der_children "$file" "$attribute")  # type, SET of values
      oid="$(der_oid "$file" "${parts[0]:-}")"
      mapfile -t values < <(der_children "$file" "${parts[1]:-}")
      case "$oid" in
        1.3.6.1.4.1.311.3.3.1)  # RFC 3161 timestamps, each a ContentInfo
          [ -z "$role" ] || continue
          for value in "${values[@]}"; do
            timestamps=$((timestamps + 1))
            timestamp_tokens+=("$check_folder/timestamp-$timestamps.der")
            der_copy "$file" "$value" "$check_folder/timestamp-$timestamps.der"
          done ;;
        1.3.6.1.4.1.311.2.4.1)  # nested signatures, each a ContentInfo
          for value in "${values[@]}"; do
            nested="$check_folder/nested-$((nested_signatures += 1)).der"
            der_copy "$file" "$value" "$nested"
            inspect_signature "$nested" "nested "
            der_load "$file"
          done ;;
        *) unexpected+=("the unsigned attribute $oid") ;;
      esac
    done
  done
}

# Adds to "weak" each algorithm Windows refuses in the PKCS#7 signature in
# file $1, each named with the prefix $2: "the " for the file's signature,
# which names the file's digest too, "the timestamp's " for a timestamp.
# Checked: the digests and signature algorithms of the signer infos, and
# the keys and signatures of the certificates.
signature_algorithms() {
  local file="$1" role="$2" fields content signer_info algorithm list count index subject fault
  der_load "$file"
  mapfile -t fields < <(signed_data_fields "$file")
  # contentInfo { type, [0] { SpcIndirectDataContent { data, DigestInfo {
  # AlgorithmIdentifier { OID, ... }, digest } } } }
  if [ "$role" = "the " ]; then
    mapfile -t content < <(der_children "$file" "${fields[2]:-}")
    mapfile -t content < <(der_children "$file" "${content[1]:-}")
    mapfile -t content < <(der_children "$file" "${content[0]:-}")
    mapfile -t content < <(der_children "$file" "${content[1]:-}")
    mapfile -t content < <(der_children "$file" "${content[0]:-}")
    algorithm="$(der_oid "$file" "${content[0]:-}")"
    strong_digest "$algorithm" || weak+=("the file digest ${algorithm:-that cannot be read}")
  fi
  # SignerInfo { version, signer, digestAlgorithm, [0] attributes?,
  # signatureAlgorithm, ... }
  for signer_info in $(signer_infos "$file"); do
    mapfile -t fields < <(der_children "$file" "$signer_info")
    algorithm="$(der_oid "$file" "$(der_children "$file" "${fields[2]:-}" | head -n 1)")"
    strong_digest "$algorithm" || weak+=("${role}signature digest ${algorithm:-that cannot be read}")
    [ "$(der_type "$file" "${fields[3]:-}")" != "cont [ 0 ]" ] || fields=("${fields[@]:1}")
    algorithm="$(der_oid "$file" "$(der_children "$file" "${fields[3]:-}" | head -n 1)")"
    strong_signature_algorithm "$algorithm" || weak+=("${role}signature algorithm ${algorithm:-that cannot be read}")
  done
  list="$check_folder/certificates-$((signer_lists += 1))"
  openssl pkcs7 -inform DER -in "$file" -print_certs -out "$list.pem" 2>/dev/null || return 0
  count="$(split_certificates "$list.pem" "$list")"
  for ((index = 1; index <= count; index++)); do
    subject="$(openssl x509 -in "$list-$index.pem" -noout -subject -nameopt compat)" subject="${subject#subject=}"
    while IFS= read -r fault; do
      weak+=("${role}certificate \"$subject\" $fault")
    done < <(weak_certificate "$list-$index.pem")
  done
}

# Verifies the signature of file $1 offline against the roots in $2, its
# timestamp against those in $3; prints the "signature:" and "timestamp:"
# lines and sets verified and timestamp_verified.
verify_signature() {
  local report
  report="$(osslsigncode verify -CAfile "$2" -TSA-CAfile "$3" ${osslsigncode_offline[@]+"${osslsigncode_offline[@]}"} \
              -in "$1" </dev/null 2>&1)" && verified=true
  if $verified; then
    echo "signature: verified against \"$2\""
  else
    echo "signature: does not verify against \"$2\"; osslsigncode says:"
    grep -E -i 'fail|error|mismatch|not ok|unable' <<<"$report" | grep -v '^Failed$' | sed 's/^/  /' || true
  fi
  if [ "$timestamps" -eq 0 ]; then
    echo "timestamp: none"
  # osslsigncode's exit code tells nothing of the timestamp. The report
  # repeats texts of the signature, which can add lines to it but remove
  # none: the timestamp holds when the line saying so is the only line about
  # it.
  elif [ "$(grep -c '^Timestamp Server Signature verification: ok$' <<<"$report")" -eq 1 ] &&
       ! grep -q -e '^Timestamp Server Signature verification: failed' -e '^Timestamp is not available' <<<"$report"; then
    echo "timestamp: verified against \"$3\""
  else
    timestamp_verified=false
    echo "timestamp: does not verify against \"$3\"; osslsigncode says:"
    # The report's lines about the timestamp start at "Timestamp verified
    # using:" in osslsigncode 2.9, at "The signature is timestamped:" in 2.5.
    sed -n '/^\(Timestamp verified using\|The signature is timestamped\):/,/^Timestamp Server Signature verification/p' <<<"$report" |
      grep -E -i 'error|fail' | sed 's/^ */  /' || true
  fi
}
