#!/usr/bin/env bash
# Builds the Windows installer mervox-service_<version>_x64.msi: a per-machine
# install (ALLUSERS=1, x64) into INSTALLDIR, by default
# "C:\Program Files\Mervox", holding the program folder MervoxService\ and
# Python38\ beside it, with an autostart entry for every user (a Run value
# under HKLM).
#
# Usage: package-msi.sh OUT_DIR [STAGING_DIR]
# STAGING_DIR mirrors INSTALLDIR and holds the Windows toolchains that come
# from their makers (README, "Windows classroom installation"):
#   MervoxService\arduino\...        arduino-builder.exe, the AVR core, avrdude
#   MervoxService\firmware\...       mbpy.hex, firmware.hex
#   MervoxService\drivers\, tools\   the driver installer, the serial terminal
#   Python38\...                     Python 3.8 with Lib\uflash.py
# Without it the package holds the program alone, and says so.
#
# Environment:
#   MERVOX_VERSION         the version (default: the file VERSION); three numbers
#   MERVOX_WINDOWS_EXE     a cross-built MervoxService.exe to package as it is
#                          (built with the same version); without it a
#                          Release build is made in build-msi
#   MERVOX_SIGN_PFX        a PKCS#12 certificate: the .exe and the .msi are signed
#   MERVOX_SIGN_PASSWORD   its password, if it has one
# Needs wixl and msibuild (msitools), and osslsigncode for signing.
set -euo pipefail

if (($# < 1 || $# > 2)); then
  echo "usage: $0 OUT_DIR [STAGING_DIR]" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
staging=
if (($# == 2)); then
  staging=$(cd "$2" && pwd)
fi
version=${MERVOX_VERSION:-$(head -n1 "$top/VERSION")}
# Windows Installer compares the first three numbers: major and minor up to
# 255, build up to 65535.
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || ((BASH_REMATCH[1] > 255 || BASH_REMATCH[2] > 255 ||
  BASH_REMATCH[3] > 65535)); then
  echo "the installer's version must be three numbers (255.255.65535 at most), not '$version'" >&2
  exit 2
fi

if [ -n "${MERVOX_WINDOWS_EXE:-}" ]; then
  exe=$MERVOX_WINDOWS_EXE
else
  build=$top/build-msi
  flags=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
    flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERVOX_BUILD_TESTS=OFF "${flags[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-posix.cmake" -DMERVOX_VERSION="$version" >/dev/null
  cmake --build "$build" -j 2 --target MervoxService >/dev/null
  exe=$build/src/MervoxService.exe
fi
[ -f "$exe" ] || { echo "no program at $exe" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
program=$tree/MervoxService
mkdir -p "$program"

# The vendors' toolchains first, then the program's own files over them.
if [ -n "$staging" ]; then
  [ -d "$staging/MervoxService" ] || { echo "$staging has no MervoxService folder" >&2; exit 1; }
  cp -a "$staging/." "$tree/"
  find "$tree" -type l -delete  # a link has no place in an installer
else
  echo "no staging folder: the installer holds the program alone (no Arduino toolchain, no Python)" >&2
fi
x86_64-w64-mingw32-strip -o "$program/MervoxService.exe" "$exe"
install -m 644 "$top/resources/icon.ico" "$program/icon.ico"
# Every folder the tool paths name is there, if only empty. The service
# writes nothing here: each user's sketch, build folder and script live in
# their own %LOCALAPPDATA%\Mervox, so the installation stays read-only for
# students and the package grants nobody any access of its own.
mkdir -p "$program/arduino" "$program/firmware" "$program/drivers" "$program/tools" "$tree/Python38"

sign() {
  local file=$1
  osslsigncode sign -pkcs12 "$MERVOX_SIGN_PFX" ${MERVOX_SIGN_PASSWORD:+-pass "$MERVOX_SIGN_PASSWORD"} \
    -n "Mervox Service" -i https://www.mervox.com -h sha256 -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
}
if [ -n "${MERVOX_SIGN_PFX:-}" ]; then
  sign "$program/MervoxService.exe"
fi

msi=$out/mervox-service_${version}_x64.msi
rm -f "$msi"
# wixl takes the files' paths relative to its working folder.
(cd "$work" && python3 "$top/packaging/windows/make-wxs.py" tree "$version" product.wxs &&
  wixl -a x64 -o "$msi" product.wxs)

# What wixl cannot say: the action that ends the running program. Every
# file keeps what Program Files passes on: Users read and run, never write.
q() { msibuild "$msi" -q "$1"; }
action() {  # NAME CONDITION SEQUENCE COMMAND: a program run deferred, as the installer's own account
  q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', 3170, 'TARGETDIR', '$4')"
  q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', '$2', $3)"
}
# Before any file is removed or replaced, the running program ends (and with
# it the tool it runs: tools run in a job that ends with the program), so
# that no file is in use and left for a restart: an upgrade or removal is
# whole at once. The program starts again at the next log-on.
action CloseProgram 'Installed OR WIX_UPGRADE_DETECTED' 1510 \
  '"[System64Folder]taskkill.exe" /F /IM MervoxService.exe'
# Removal takes exactly what it installed. What each user's service wrote is
# in that user's profile, which the installer's account never walks.

if [ -n "${MERVOX_SIGN_PFX:-}" ]; then
  sign "$msi"
  echo "signed: MervoxService.exe and $(basename "$msi")" >&2
else
  echo "unsigned: set MERVOX_SIGN_PFX to a PKCS#12 certificate to sign the .exe and the .msi" >&2
fi
echo "$msi"
