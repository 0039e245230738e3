# Sourced by the release tools: reading a DER file element by element. The
# headers are read from the file's bytes, which der_load reads once; only
# the names of OIDs come from openssl asn1parse.

# der_load FILE: reads the bytes of FILE into der_bytes, unless they are
# there already. Walks run in subshells, which see what the shell that
# started them loaded: load a file before walking it.
der_file="" der_bytes=()
der_load() {
  [ "$1" != "$der_file" ] || return 0
  der_bytes=($(od -An -v -tu1 -- "$1" 2>/dev/null)) || der_bytes=()
  der_file="$1"
}

# The header of the DER element at byte $2 of file $1, as "HEADER_LENGTH
# LENGTH TYPE", TYPE being "cont [ N ]" for a context-specific tag N and
# "tag N" for any other; nothing when no whole element starts there.
der_header() {
  local at="$2" tag length size index byte
  der_load "$1"
  [[ "$at" =~ ^[0-9]+$ ]] && [ $((at + 1)) -lt ${#der_bytes[@]} ] || return 0
  tag=${der_bytes[at]} length=${der_bytes[at + 1]} size=0
  if [ "$length" -ge 128 ]; then
    size=$((length & 127)) length=0
    [ "$size" -ge 1 ] && [ "$size" -le 4 ] || return 0
    for ((index = 0; index < size; index++)); do
      byte=${der_bytes[at + 2 + index]:-}
      [ -n "$byte" ] || return 0
      length=$((length << 8 | byte))
    done
  fi
  [ $((at + 2 + size + length)) -le ${#der_bytes[@]} ] || return 0
  if [ $((tag & 0xC0)) -eq 128 ]; then
    echo "$((2 + size)) $length cont [ $((tag & 0x1F)) ]"
  else
    echo "$((2 + size)) $length tag $tag"
  fi
}
der_type() {
  local header length type
  read -r header length type <<<"$(der_header "$1" "$2")"
  echo "$type"
}
# The name openssl gives the OBJECT at byte $2 of file $1, or its digits.
# Only the first line asn1parse prints is read: the lines after it can hold
# text from inside the file, newlines included.
der_oid() {
  local from=() line=""
  [[ "$2" =~ ^[0-9]+$ ]] || return 0
  [ "$2" = 0 ] || from=(-offset "$2")  # asn1parse takes no offset 0
  IFS= read -r line < <(openssl asn1parse -inform DER -in "$1" "${from[@]}" 2>/dev/null | tr -d '\000') || true
  [[ "$line" =~ ^\ *[0-9]+:d=0\ .*\ prim:\ *OBJECT\ *:(.*[^ ])\ *$ ]] && echo "${BASH_REMATCH[1]}"
  return 0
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
