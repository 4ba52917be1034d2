#!/usr/bin/env bash
# Installs the Debian packages that building and running (`run`) or also
# testing (`test`, the default) need, and only those that are missing.
# Usage: scripts/install-deps.sh [run|test]
set -euo pipefail

# What running the service needs: the build, its libraries, the tray's Qt,
# and the toolchains it drives.
run_packages=(
  build-essential cmake ninja-build pkg-config ccache
  libboost-dev libboost-system-dev nlohmann-json3-dev
  qt6-base-dev libxcb1-dev
  arduino-builder arduino-core-avr avrdude gcc-avr avr-libc
  python3 python3-uflash firmware-microbit-micropython
)
# What the tests need besides.
test_packages=(
  libgtest-dev libgmock-dev
  # emulated board, namespaces
  libsimavr-dev simavr libelf-dev iproute2 util-linux
  # the Windows program: cross compiler, GoogleTest's source, Wine with a
  # display for the tray, and the icon tool
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64 xvfb imagemagick
  # a Chinese locale for Wine's code page 936, made in the build folder
  locales
  # fuzzing (clang's libFuzzer) and the real-browser test
  clang libclang-rt-14-dev chromium
  # the Debian package: its library dependencies and the lint check
  dpkg-dev lintian
  # the Windows installer: wixl and msibuild/msiinfo, and signing
  wixl msitools osslsigncode openssl
  # the tray's tests: an X server, a session bus, an X tray host (XEmbed)
  dbus-daemon trayer
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
