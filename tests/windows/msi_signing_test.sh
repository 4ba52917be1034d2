#!/usr/bin/env bash
# package-msi.sh signs the .exe and the .msi when given a PKCS#12
# certificate: a throwaway self-signed one here, which osslsigncode then
# verifies against itself. Without one the script says they are unsigned.
#   msi_signing_test.sh PACKAGE_SCRIPT PROGRAM.exe
set -euo pipefail
script=$1
exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Mervox Test Signing" \
  -keyout key.pem -out cert.pem 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:throwaway -out cert.p12

MERVOX_VERSION=1.0.0 MERVOX_WINDOWS_EXE="$exe" MERVOX_SIGN_PFX=cert.p12 MERVOX_SIGN_PASSWORD=throwaway \
  bash "$script" signed >signed.out 2>signed.err
grep -q "^signed: MervoxService.exe and mervox-service_1.0.0_x64.msi" signed.err || {
  cat signed.err
  echo "FAILED: no line that says what was signed"
  exit 1
}
msiextract -C files signed/mervox-service_1.0.0_x64.msi >/dev/null
program=$(find files -name MervoxService.exe)
for file in signed/mervox-service_1.0.0_x64.msi "$program"; do
  if ! osslsigncode verify -CAfile cert.pem -in "$file" >verify.out 2>&1 || ! grep -q "CN=Mervox Test Signing" verify.out; then
    cat verify.out
    echo "FAILED: $file carries no valid signature"
    exit 1
  fi
done

MERVOX_VERSION=1.0.0 MERVOX_WINDOWS_EXE="$exe" bash "$script" unsigned >unsigned.out 2>unsigned.err
grep -q "^unsigned: " unsigned.err || { cat unsigned.err; echo "FAILED: no word that the files are unsigned"; exit 1; }
if osslsigncode verify -in unsigned/mervox-service_1.0.0_x64.msi >/dev/null 2>&1; then
  echo "FAILED: the unsigned package verifies"
  exit 1
fi
echo "signed and verified: the .msi and the .exe in it"
