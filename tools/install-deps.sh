#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, as root.
# Does nothing for a package that is already there.
set -euo pipefail

packages=(
  cmake ninja-build
  g++-mingw-w64-i686-posix
  googletest
  wine wine32:i386
  xvfb xdotool
  # The pictures of the window in docs/ (docs/make-window-shots.sh).
  imagemagick optipng fonts-wine
  python3-pefile
  # Signing a release and checking a shipped launcher; SoftHSM stands in
  # for a hardware token in the tests.
  osslsigncode openssl ca-certificates libengine-pkcs11-openssl
  softhsm2
  # Checking the hosting of the release files, and the operator's guide's
  # nginx example, which the publishing test serves (from a folder of its
  # own, never as the system's service).
  curl nginx
  # localedef makes the tests' Turkish locale from the sources in locales.
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}; run this as root to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
