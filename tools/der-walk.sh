# Sourced by the release tools: reading a DER file element by element with
# openssl asn1parse.

# The header of the DER element at byte $2 of file $1, as "HEADER_LENGTH
# LENGTH TYPE". Only the first line asn1parse prints is read: the lines after
# it can hold text from inside the signature, newlines included.
der_header() {
  local from=() line=""
  [ "$2" = 0 ] || from=(-offset "$2")  # asn1parse takes no offset 0
  IFS= read -r line < <(openssl asn1parse -inform DER -in "$1" "${from[@]}" 2>/dev/null | tr -d '\000') || true
  if [[ "$line" =~ ^\ *[0-9]+:d=0\ *hl=\ *([0-9]+)\ *l=\ *([0-9]+)\ *[a-z]+:\ *(.*[^ ])\ *$ ]]; then
    echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]}"
  fi
}
der_type() {
  local header length type
  read -r header length type <<<"$(der_header "$1" "$2")"
  echo "$type"
}
# The name openssl gives the OBJECT at byte $2 of file $1, or its digits.
der_oid() {
  local type
  type="$(der_type "$1" "$2")"
  echo "${type##*:}"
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
# Copies the DER element at byte $2 of file $1 to file $3.
der_copy() {
  local header length
  read -r header length _ <<<"$(der_header "$1" "$2")"
  dd if="$1" of="$3" bs=64K iflag=skip_bytes,count_bytes skip="$2" count=$((header + length)) status=none
}
