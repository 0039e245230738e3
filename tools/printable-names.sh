# Sourced by the release tools. printable TEXT: whether every character of
# TEXT is printable, read as UTF-8 whatever the caller's locale. Names are
# printed in messages and verdicts, and a newline, a line or paragraph
# separator (U+2028, U+2029) or a next line (U+0085), which some readers
# end a line at, would let a name forge a line of its own.
printable() {
  local LC_ALL=C.UTF-8
  [[ "$1" != *[![:print:]]* ]]
}
