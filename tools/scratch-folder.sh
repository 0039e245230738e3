# Sourced by the release tools. scratch_folder BYTES: makes a private folder
# in TMPDIR (/tmp if unset) on a file system with BYTES free at least, and
# prints its path; else prints why not and fails. A tool that runs out of
# room part way may write a short file without failing, and a verdict on it
# would be the machine's, not the file's: so the room is checked first.
scratch_folder() {
  local parent="${TMPDIR:-/tmp}" folder free
  if ! folder="$(mktemp -d 2>&1)"; then
    echo "cannot make a temporary folder in \"$parent\" (TMPDIR): ${folder##*: }"
    return 1
  fi
  free=$(($(stat -f -c '%a * %S' -- "$folder")))
  if [ "$free" -lt "$1" ]; then
    rmdir -- "$folder"
    echo "\"$parent\" (TMPDIR) has $free bytes free, less than the $1 this needs"
    return 1
  fi
  echo "$folder"
}
