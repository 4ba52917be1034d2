#!/usr/bin/env bash
# What package-msi.sh refuses, and the product it makes, read on Linux:
# - a staging name that the installer's tables cannot hold (a file or folder
#   named in Chinese, a Windows-forbidden character, a trailing full stop):
#   no package, a non-zero exit and a message that names it;
# - a program whose version resource says another version;
# - the ProductCode and package code: the same tree gives the same product
#   and package (pushed again, it is the installed one), a changed tree
#   another one, which the upgrade row (same version included) lets replace
#   the installed one.
#   msi_build_test.sh PACKAGE_SCRIPT PROGRAM.exe VERSION
set -euo pipefail
script=$1
exe=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
msi=mervox-service_${version}_x64.msi
fail() { echo "FAILED: $*"; exit 1; }

staging() {  # a small staging folder in $1
  mkdir -p "$1/MervoxService/arduino" "$1/MervoxService/firmware" "$1/Python38"
  echo "stands in for the builder" >"$1/MervoxService/arduino/arduino-builder.exe"
  echo ":00000001FF" >"$1/MervoxService/firmware/mbpy.hex"
}
build() {  # OUT STAGING [ENV...]: package-msi.sh's exit code
  local out=$1 stage=$2
  shift 2
  env MERVOX_WINDOWS_EXE="$exe" "$@" bash "$script" "$out" "$stage" >"$out.out" 2>"$out.err"
}
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
package_code() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): //p'; }

# Names the package cannot hold, each in a staging folder of its own.
n=0
for name in "MervoxService/firmware/说明.txt" "MervoxService/arduino/libraries/课程/x.h" "Python38/a:b.py" \
  "MervoxService/tools/readme." "MervoxService/tools/café.txt"; do
  n=$((n + 1))
  staging "bad$n"
  mkdir -p "bad$n/$(dirname "$name")"
  echo x >"bad$n/$name"
  if build "out$n" "bad$n"; then
    fail "a staging name it cannot store was packaged: $name"
  fi
  shown=$name
  [[ $name == */课程/* ]] && shown=MervoxService/arduino/libraries/课程  # the folder, which holds the file
  grep -qF "$shown" "out$n.err" || { cat "out$n.err"; fail "the message does not name $shown"; }
  [ ! -e "out$n/$msi" ] || fail "a package was left for $name"
done

# The program's version resource must agree with the package's version.
staging good
if build wrong good MERVOX_VERSION=9.9.9; then
  fail "a $version program was packaged as 9.9.9"
fi
grep -q "is version $version.0, not 9.9.9" wrong.err || { cat wrong.err; fail "no word of the two versions"; }

# Without MERVOX_VERSION the package takes the program's version.
build first good || { cat first.err; fail "the good staging folder was refused"; }
[ -f "first/$msi" ] || { cat first.err; fail "no $msi"; }
build again good || { cat again.err; fail "the second build was refused"; }
echo "a vendor's note" >good/MervoxService/firmware/readme.txt
build changed good || { cat changed.err; fail "the changed build was refused"; }
first_code=$(product_code "first/$msi")
[ -n "$first_code" ] || fail "no ProductCode"
[ "$(product_code "again/$msi")" = "$first_code" ] || fail "the same tree gave another ProductCode"
[ "$(package_code "again/$msi")" = "$(package_code "first/$msi")" ] || fail "the same tree gave another package code"
[ "$(package_code "changed/$msi")" != "$(package_code "first/$msi")" ] || fail "a changed tree kept the package code"
msiinfo suminfo "first/$msi" | grep -q "^Subject: Mervox Service $version$" || fail "the summary lost its subject"
[ "$(product_code "changed/$msi")" != "$first_code" ] || fail "a changed tree at the same version kept the ProductCode"
upgrade=$(msiinfo export "first/$msi" Upgrade | tr -d '\r' | awk -F'\t' '$7 == "WIX_UPGRADE_DETECTED" { print $3 "/" $5 }')
[ "$upgrade" = "$version/513" ] || fail "the upgrade row is '$upgrade', not the same version included ($version/513)"
echo "refused $n names and a wrong version; one tree, one product; a changed one replaces it"
