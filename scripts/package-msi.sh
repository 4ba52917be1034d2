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
#
# msiexec ... BROWSERPOLICY=1 also sets, for the whole machine, Chrome's and
# Edge's local-network policies for the build's allowed origins, so that the
# platform's pages reach the service without the browsers' prompt
# (browser_policy below); an upgrade keeps the choice, BROWSERPOLICY=0 ends it.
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

# The allowed origins that the program was built with, from its build's
# CMake cache, as the browsers' URL patterns. An origin that no pattern
# expresses exactly stops the package here.
allowed_origins() {
  local dir
  dir=$(cd "$(dirname "$exe")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || { echo "no CMake cache above $exe names its allowed origins" >&2; return 1; }
  sed -n 's/^MERVOX_ALLOWED_ORIGINS:[A-Z]*=//p' "$dir/CMakeCache.txt"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
origins=$(allowed_origins)
python3 "$top/packaging/browser_policy.py" patterns "$origins" >"$work/policy-patterns"
tree=$work/tree
program=$tree/MervoxService
mkdir -p "$program"

# The vendors' toolchains first, then the program's own files over them.
if [ -n "$staging" ]; then
  [ -d "$staging/MervoxService" ] || { echo "$staging has no MervoxService folder" >&2; exit 1; }
  # Students may write in arduino\project: nothing may be installed there.
  if [ -n "$(find "$staging/MervoxService/arduino/project" -mindepth 1 2>/dev/null | head -n1)" ]; then
    echo "$staging/MervoxService/arduino/project must be empty: students can write there" >&2
    exit 1
  fi
  cp -a "$staging/." "$tree/"
  find "$tree" -type l -delete  # a link has no place in an installer
else
  echo "no staging folder: the installer holds the program alone (no Arduino toolchain, no Python)" >&2
fi
x86_64-w64-mingw32-strip -o "$program/MervoxService.exe" "$exe"
install -m 644 "$top/resources/icon.ico" "$program/icon.ico"
# Every folder the tool paths name is there, if only empty. The places the
# service writes are created empty; the micro:bit script file is installed
# (empty) so that it alone in its folder can be made writable.
mkdir -p "$program/arduino/project" "$program/firmware" "$program/drivers" "$program/tools" "$tree/Python38"
: >"$program/firmware/mbpy.py"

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
(cd "$work" && python3 "$top/packaging/windows/make-wxs.py" tree "$version" product.wxs policy-patterns &&
  wixl -a x64 -o "$msi" product.wxs)

# What wixl cannot say: who may write where, and the two actions of removal.
# Users may change arduino\project and what it holds (Modify, 0x1301bf) and
# read and write firmware\mbpy.py (0x12019f); SYSTEM and Administrators keep
# full control. Everything else keeps what Program Files passes on: Users
# read and run, never write.
msibuild "$msi" -i "$top/packaging/windows/MsiLockPermissionsEx.idt"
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
# What the service wrote (the sketch, its build and cache folders) goes with it.
action ClearWrittenFiles 'REMOVE~="ALL"' 3490 \
  '"[System64Folder]cmd.exe" /c rmdir /s /q "[ProjectFolder]build" & rmdir /s /q "[ProjectFolder]build-cache" & del /f /q "[ProjectFolder]project.ino"'

# The policy components go in only when asked (wixl writes no component
# condition). A later install without the property takes the saved choice.
browser_policy() {
  local component
  for component in ChromePolicy EdgePolicy; do
    q "UPDATE \`Component\` SET \`Condition\` = 'BROWSERPOLICY = \"1\"' WHERE \`Component\` = '$component'"
  done
  q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('KeepBrowserPolicy', 51, 'BROWSERPOLICY', '[BROWSERPOLICYSAVED]')"
  for table in InstallUISequence InstallExecuteSequence; do
    q "INSERT INTO \`$table\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('KeepBrowserPolicy', 'NOT BROWSERPOLICY AND BROWSERPOLICYSAVED', 51)"
  done
}
[ ! -s "$work/policy-patterns" ] || browser_policy

if [ -n "${MERVOX_SIGN_PFX:-}" ]; then
  sign "$msi"
  echo "signed: MervoxService.exe and $(basename "$msi")" >&2
else
  echo "unsigned: set MERVOX_SIGN_PFX to a PKCS#12 certificate to sign the .exe and the .msi" >&2
fi
echo "$msi"
