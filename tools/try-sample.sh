#!/usr/bin/env bash
# Installs what is missing, builds the launcher and the diagnostic, and runs
# the launcher under Wine on the sample installation: once as a player would
# (it starts the Direct3D build), then on a copy altered with a loose
# "init.lua" (it refuses it); then the diagnostic on that copy, which names
# what the launcher refused.
#   tools/try-sample.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

tools/install-deps.sh
cmake --preset default -B "$build" >/dev/null
# The sample installation: the sample release with both programs beside it.
cmake --build "$build" --target sample_installation >/dev/null

build="$(cd "$build" && pwd)"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
tests/wine_session.sh start

work="$(mktemp -d)"
trap 'rm -rf "$work"; tests/wine_session.sh stop' EXIT
installation="$build/sample-installation"
log="$work/client.log"
# Wine sees the Unix root as drive Z:.
export VORNAXEL_STUB_LOG="Z:${log//\//\\}"

echo "== The sample installation: $installation"
set +e
(cd /tmp && wine "$installation/Vornaxel RPG.exe")
status=$?
set -e
echo "launcher exit code: $status"
# The launcher does not wait for the client; the stand-in client lingers a
# moment and records its end.
for _ in $(seq 50); do grep -q '^ended' "$log" 2>/dev/null && break; sleep 0.1; done
echo "the client it started reports:"
sed 's/^/    /' "$log" 2>/dev/null || echo "    (nothing: no client started)"

echo
echo "== The same installation with a loose init.lua beside the launcher"
refused="$work/refused"
cp -r "$installation" "$refused"
echo 'print("hello")' > "$refused/init.lua"
rm -f "$log"
set +e
wine "$refused/Vornaxel RPG.exe"
status=$?
set -e
echo "launcher exit code: $status (the warning box shows only when a display is attached)"
sleep 0.5
[ -e "$log" ] && echo "a client was started: this should never happen" || echo "no client was started"

echo
echo "== The diagnostic on the same altered copy"
set +e
# No input: it never waits for Enter. Wine writes a console's text in the
# locale's character set, which must be UTF-8 to keep the accents.
LC_ALL=C.UTF-8 wine "$refused/Vornaxel RPG - Diagnostico.com" </dev/null
status=$?
set -e
echo "diagnostic exit code: $status (1: the launcher would refuse this installation)"
