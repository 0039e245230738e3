#!/usr/bin/env bash
# Takes the pictures of the diagnostic's window for the README and the
# support guide, from a build run under Wine on a virtual display, on a copy
# of the sample installation in C:\Jogos\Vornaxel RPG that holds a loose
# "init.lua": the report at 100 % and at 200 % (Wine's DPI, LogPixels 96
# and 192), the question of "Reparar", and the verdict after the repair.
#   docs/make-window-shots.sh BUILD_FOLDER
# The window is driven by the end-to-end tests' helper, so the build must
# have its tests. Needs Debian's xvfb, imagemagick, optipng and fonts-wine
# (which has the glyphs of the caption buttons):
#   apt-get install xvfb imagemagick optipng fonts-wine
set -euo pipefail
docs="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: $0 BUILD_FOLDER}" && pwd)"
driver="$build/tests/e2e/window_driver.exe"
[ -f "$driver" ] || { echo "$driver is missing: build with the tests" >&2; exit 1; }
work="$(mktemp -d)"
xvfb=
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The display first, so that the prefix's desktop is drawn on it.
exec {numbers}<> <(:)
Xvfb -displayfd "$numbers" -nolisten tcp -screen 0 1600x1200x24 >/dev/null 2>&1 &
xvfb=$!
read -r -u "$numbers" number
export DISPLAY=":$number" WINEPREFIX="$work/prefix" WINEDEBUG=-all LC_ALL=C.UTF-8
wineboot -i >/dev/null 2>&1
# With no window manager on the display, Wine draws the frame and caption itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
# This Wine does not load the fonts of its data folder by itself.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

# shoot DPI NAME...: one window at DPI, driven by the commands on the
# lines after each picture's name in $plan.
shoot() {
  local dpi=$1
  wineserver -k 2>/dev/null || true
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  local installation="$WINEPREFIX/drive_c/Jogos/Vornaxel RPG"
  rm -rf "$installation"
  mkdir -p "$(dirname "$installation")"
  cp -r "$build/sample-installation" "$installation"
  touch "$installation/init.lua"
  coproc DRIVER { wine "$driver" 2>/dev/null; }
  ask() {
    # A backslash in a field is written as two.
    printf '%s\n' "${1//\\/\\\\}" >&"${DRIVER[1]}"
    read -r answer <&"${DRIVER[0]}"
    case "$answer" in ok*) ;; *) echo "the window driver: $1: $answer" >&2; exit 1 ;; esac
  }
  picture() {
    sleep 1
    # The window's frame, drawn by Wine, is part of it.
    ask rect
    local x y width height
    read -r _ x y width height <<<"$answer"
    import -window root -crop "${width}x${height}+${x}+${y}" +repage -strip "$work/$1.png"
    rm -f "$docs/$1.png"  # optipng would keep the old one as .bak
    optipng -quiet -o7 -strip all -clobber -out "$docs/$1.png" "$work/$1.png"
  }
  ask $'start\tC:\\Jogos\\Vornaxel RPG\\Vornaxel RPG - Diagnostico.exe\t\tC:\\Jogos'
  ask $'find\tVornaxel RPG - Diagnóstico\t60000'
  ask $'wait_text\t100\tResultado: \t60000'
  shift
  local step
  for step in "$@"; do
    case "$step" in
      repair) ask $'click\t200'; ask $'wait_text\t100\t?\t60000' ;;
      confirm) ask $'click\t201'; ask $'wait_text\t100\tResultado: \t60000' ;;
      *) picture "$step" ;;
    esac
  done
  ask $'kill'
  printf 'quit\n' >&"${DRIVER[1]}"
  wait "$DRIVER_PID" 2>/dev/null || true
}

shoot 96 window-report repair window-question confirm window-repaired
shoot 192 window-report-200
