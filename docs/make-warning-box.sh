#!/usr/bin/env bash
# Takes docs/warning-box.png: the warning box as a player sees it, from the
# launcher of a build run under Wine on a virtual display, on a copy of the
# sample installation that holds a forbidden "init.lua".
#   docs/make-warning-box.sh BUILD_FOLDER
# Needs Debian's xvfb, xdotool, imagemagick, optipng and fonts-wine (which
# has the glyphs of the caption buttons):
#   apt-get install xvfb xdotool imagemagick optipng fonts-wine
set -euo pipefail
docs="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: $0 BUILD_FOLDER}" && pwd)"
work="$(mktemp -d)"
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

export WINEPREFIX="$work/prefix" WINEDEBUG=-all
wineboot -i >/dev/null 2>&1
# With no window manager on the display, Wine draws the frame and caption
# itself (and never makes the box the active window, so its caption shows
# in the inactive colours).
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
# Wine's desktop process, started above without a display, would keep the
# box off the screen: end that session before starting one on the display.
wineserver -k
# This Wine does not load the fonts of its data folder by itself.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
cp -r "$build/sample-installation" "$work/installation"
touch "$work/installation/init.lua"

cat >"$work/shoot.sh" <<'SHOOT'
set -euo pipefail
wine "$1/installation/Vornaxel RPG.exe" &
for _ in $(seq 60); do
  box=$(xdotool search --name '^Vornaxel RPG$' 2>/dev/null | head -1) && [ -n "$box" ] && break
  sleep 0.5
done
[ -n "$box" ] || { echo "the warning box did not appear" >&2; exit 1; }
sleep 1
eval "$(xdotool getwindowgeometry --shell "$box")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -strip "$1/box.png"
xdotool key --window "$box" Return 2>/dev/null
wait
SHOOT
xvfb-run -a -s "-screen 0 800x600x24" bash "$work/shoot.sh" "$work"
rm -f "$docs/warning-box.png"  # optipng would keep the old one as .bak
optipng -quiet -o7 -strip all -clobber -out "$docs/warning-box.png" "$work/box.png"
