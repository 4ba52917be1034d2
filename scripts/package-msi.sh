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
#   MERVOX_VERSION         the version (default: that of MERVOX_WINDOWS_EXE,
#                          else the file VERSION); three numbers
#   MERVOX_WINDOWS_EXE     a cross-built MervoxService.exe to package as it is,
#                          with MervoxStartInSessions.exe beside it (the same
#                          build makes both); its version resource must name
#                          the same version. Without it a Release build is
#                          made in build-msi
#   MERVOX_SIGN_PFX        a PKCS#12 certificate: the .exe and the .msi are signed
#   MERVOX_SIGN_PASSWORD   its password, if it has one
#   MERVOX_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server for the
#                          signatures, so that they stay valid after the
#                          certificate expires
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
  [ -d "$2" ] || { echo "no staging folder $2: make it as the README's admin guide says, or leave it out" >&2; exit 2; }
  staging=$(cd "$2" && pwd)
fi
# The version a program's resource gives (VS_FIXEDFILEINFO's file version).
exe_version() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit("no version resource in " + sys.argv[1])
ms, ls = struct.unpack_from("<II", data, at + 8)
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
}
if [ -n "${MERVOX_WINDOWS_EXE:-}" ]; then
  [ -f "$MERVOX_WINDOWS_EXE" ] || { echo "no program at $MERVOX_WINDOWS_EXE" >&2; exit 1; }
  exe_has=$(exe_version "$MERVOX_WINDOWS_EXE")
  version=${MERVOX_VERSION:-${exe_has%.0}}
else
  version=${MERVOX_VERSION:-$(head -n1 "$top/VERSION")}
fi
# Windows Installer compares the first three numbers: major and minor up to
# 255, build up to 65535.
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || ((BASH_REMATCH[1] > 255 || BASH_REMATCH[2] > 255 ||
  BASH_REMATCH[3] > 65535)); then
  echo "the installer's version must be three numbers (255.255.65535 at most), not '$version'" >&2
  exit 2
fi

if [ -n "${MERVOX_WINDOWS_EXE:-}" ]; then
  exe=$MERVOX_WINDOWS_EXE
  # The package, the program's resource and its report say one version.
  if [ "$exe_has" != "$version.0" ]; then
    echo "$exe is version $exe_has, not $version: build it with MERVOX_VERSION=$version, or package it as its own version" >&2
    exit 1
  fi
else
  build=$top/build-msi
  flags=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
    flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERVOX_BUILD_TESTS=OFF "${flags[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-posix.cmake" -DMERVOX_VERSION="$version" >/dev/null
  cmake --build "$build" -j "$(bash "$here/build-jobs.sh")" --target MervoxService MervoxStartInSessions >/dev/null
  exe=$build/src/MervoxService.exe
fi
[ -f "$exe" ] || { echo "no program at $exe" >&2; exit 1; }
starter=$(dirname "$exe")/MervoxStartInSessions.exe
[ -f "$starter" ] || { echo "no $starter beside the program: build the target MervoxStartInSessions" >&2; exit 1; }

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
  cp -a "$staging/." "$tree/"
  find "$tree" -type l -delete  # a link has no place in an installer
else
  echo "no staging folder: the installer holds the program alone (no Arduino toolchain, no Python)" >&2
fi
# strip stamps the PE header with the time unless told one: the program's
# own, so that the same program gives the same tree (and ProductCode).
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(stat -c %Y "$exe")} x86_64-w64-mingw32-strip -o "$program/MervoxService.exe" "$exe"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(stat -c %Y "$starter")} x86_64-w64-mingw32-strip \
  -o "$program/MervoxStartInSessions.exe" "$starter"
install -m 644 "$top/resources/icon.ico" "$program/icon.ico"
# Every folder the tool paths name is there, if only empty. The service
# writes nothing here: each user's sketch, build folder and script live in
# their own %LOCALAPPDATA%\Mervox, so the installation stays read-only for
# students and the package grants nobody any access of its own.
mkdir -p "$program/arduino" "$program/firmware" "$program/drivers" "$program/tools" "$tree/Python38"

sign() {
  local file=$1
  osslsigncode sign -pkcs12 "$MERVOX_SIGN_PFX" ${MERVOX_SIGN_PASSWORD:+-pass "$MERVOX_SIGN_PASSWORD"} \
    ${MERVOX_SIGN_TIMESTAMP_URL:+-ts "$MERVOX_SIGN_TIMESTAMP_URL"} \
    -n "Mervox Service" -i https://www.mervox.com -h sha256 -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
}
if [ -n "${MERVOX_SIGN_PFX:-}" ]; then
  sign "$program/MervoxService.exe"
  sign "$program/MervoxStartInSessions.exe"
fi

# Made in the scratch folder, and moved out only when whole and signed.
package=$out/mervox-service_${version}_x64.msi
rm -f "$package"
msi=$work/$(basename "$package")
# What makes the package besides the tree: a change here is another product.
inputs=$(cat "${BASH_SOURCE[0]}" "$top/packaging/windows/make-wxs.py" "$work/policy-patterns" |
  sha256sum | cut -d' ' -f1)
# wixl takes the files' paths relative to its working folder.
(cd "$work" && python3 "$top/packaging/windows/make-wxs.py" tree "$version" product.wxs "$inputs" policy-patterns &&
  wixl -a x64 -o "$msi" product.wxs)
# A name wixl could not encode is an empty one; make-wxs.py refuses such
# names, and this makes sure no broken package ever leaves the script.
empty_names=$(msiinfo export "$msi" File | tr -d '\r' | awk -F'\t' 'NR > 3 && $3 == "" { print $1 }'
  msiinfo export "$msi" Directory | tr -d '\r' | awk -F'\t' 'NR > 3 && $3 == "" { print $1 }')
if [ -n "$empty_names" ]; then
  echo "wixl left these rows without a name, so no package was made: $empty_names" >&2
  exit 1
fi

# The package code follows the product code, which follows the contents:
# Windows Installer takes a package of an installed product code but another
# package code for a change it refuses ("another version of this product"),
# while the same one is a redeploy. wixl draws a new one each time.
product_code=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
package_code=$(python3 -c 'import sys, uuid; print("{%s}" % str(uuid.uuid5(uuid.UUID(sys.argv[1]), "package")).upper())' "$product_code")
msibuild "$msi" -s "Mervox Service $version" "Mervox" "x64;1033" "$package_code"

# What wixl cannot say: the action that ends the running program. Every
# file keeps what Program Files passes on: Users read and run, never write.
q() { msibuild "$msi" -q "$1"; }
# A rebuild of the same version is another product (make-wxs.py) and
# replaces the installed one: the upgrade row takes the same version too
# (VersionMaxInclusive, 0x200; wixl has no AllowSameVersionUpgrades). The
# installed product itself is never its own upgrade.
upgrade_code=$(msiinfo export "$msi" Upgrade | tr -d '\r' | awk -F'\t' '$7 == "WIX_UPGRADE_DETECTED" { print $1 }')
q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'"
q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"
action() {  # NAME CONDITION SEQUENCE COMMAND: a program run deferred, as the installer's own account
  q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', 3170, 'TARGETDIR', '$4')"
  q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', '$2', $3)"
}
# Before any file is removed or replaced, the running program ends (and with
# it the tool it runs: tools run in a job that ends with the program), so
# that no file is in use and left for a restart: an upgrade or removal is
# whole at once. Only then: the same package pushed again, a repair or a
# change of the installed product (maintenance) ends nothing. (The Restart
# Manager, which can reach only the installer's own session, does not
# restart the program: it does not register, so as not to start twice.)
action CloseProgram '(REMOVE~="ALL") OR (WIX_UPGRADE_DETECTED AND NOT Installed)' 1510 \
  '"[System64Folder]taskkill.exe" /F /IM MervoxService.exe'
# After an upgrade, when every file is in place, the new program starts in
# every signed-in user's session, as the old one ran there.
action StartInSessions 'WIX_UPGRADE_DETECTED AND NOT Installed' 6599 '"[ProgramFolder]MervoxStartInSessions.exe"'
# Removal takes exactly what it installed. What each user's service wrote is
# in that user's profile, which the installer's account never walks.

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
  echo "signed: MervoxService.exe, MervoxStartInSessions.exe and $(basename "$msi")" >&2
else
  echo "unsigned: set MERVOX_SIGN_PFX to a PKCS#12 certificate to sign the .exe and the .msi" >&2
fi
mv "$msi" "$package"
echo "$package"
