#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and
# run its demo. Idempotent; quick when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates curl
  libarchive-dev libarchive-tools libdeflate-dev
  libsdl2-dev libsdl2-ttf-dev libfontconfig-dev libpng-dev libstb-dev libx11-dev
  fonts-liberation2 fontconfig
  xvfb openbox xfonts-base xdotool x11-apps imagemagick
  nginx-light
  g++-mingw-w64-i686 wine wine32:i386
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The Windows build runs its tests under 32-bit Wine, which Debian ships for i386.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
