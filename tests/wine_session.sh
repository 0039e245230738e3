#!/bin/sh
# Starts or stops the persistent wineserver of the test prefix. Started
# detached with its output on /dev/null, so that neither it nor Wine's
# service processes hold the test runner's pipes open; with it running, each
# Wine start costs a fraction of a second instead of seconds.
set -eu
: "${WINEPREFIX:?WINEPREFIX names the test prefix}"
case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX"
    # Exits non-zero when a server already runs for the prefix; that one serves.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wineboot -i </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
