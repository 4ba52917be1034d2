#!/usr/bin/env bash
# package-msi.sh signs the .exe and the .msi when given a PKCS#12
# certificate: a throwaway self-signed one here, which osslsigncode then
# verifies against itself; with MERVOX_SIGN_TIMESTAMP_URL both signatures
# carry a time stamp from a time-stamping authority on loopback
# (tsa_server.py, `openssl ts -reply`), and an authority that does not answer
# fails the build. Without a certificate the script says they are unsigned.
#   msi_signing_test.sh PACKAGE_SCRIPT PROGRAM.exe VERSION
set -euo pipefail
script=$1
exe=$2
version=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
tsa_pid=
trap '[ -z "$tsa_pid" ] || kill "$tsa_pid"; rm -rf "$work"' EXIT
cd "$work"
msi=mervox-service_${version}_x64.msi
fail() { echo "FAILED: $*"; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Mervox Test Signing" \
  -keyout key.pem -out cert.pem 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:throwaway -out cert.p12
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Mervox Test TSA" \
  -addext "extendedKeyUsage=critical,timeStamping" -addext "keyUsage=critical,digitalSignature" \
  -keyout tsa.key -out tsa.pem 2>/dev/null
echo 01 >tsa.serial
cat >tsa.cnf <<CNF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $work/tsa.serial
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
CNF
python3 "$here/tsa_server.py" "$work/tsa.cnf" tsa.port 2>tsa.log &
tsa_pid=$!
for _ in $(seq 100); do [ -f tsa.port ] && break; sleep 0.05; done
[ -f tsa.port ] || fail "the time-stamping authority did not start: $(cat tsa.log)"

# signed OUT_DIR [TIMESTAMP_URL]: the package signed, its outputs in OUT_DIR.*
signed() {
  MERVOX_WINDOWS_EXE="$exe" MERVOX_SIGN_PFX=cert.p12 MERVOX_SIGN_PASSWORD=throwaway \
    MERVOX_SIGN_TIMESTAMP_URL=${2:-} bash "$script" "$1" >"$1.out" 2>"$1.err"
}
# verify_both OUT_DIR TIMESTAMPED(yes|no): both signatures valid, stamped or not.
verify_both() {
  grep -q "^signed: MervoxService.exe, MervoxStartInSessions.exe and $msi" "$1.err" ||
    { cat "$1.err"; fail "no line that says what was signed"; }
  msiextract -C "$1.files" "$1/$msi" >/dev/null
  local programs
  programs=$(find "$1.files" -name '*.exe' | sort)
  [ "$(echo "$programs" | wc -l)" -eq 2 ] || fail "not the two programs in the package: $programs"
  for file in "$1/$msi" $programs; do
    if ! osslsigncode verify -CAfile cert.pem -TSA-CAfile tsa.pem -in "$file" >verify.out 2>&1 ||
      ! grep -q "CN=Mervox Test Signing" verify.out; then
      cat verify.out
      fail "$file carries no valid signature"
    fi
    if [ "$2" = yes ] && ! grep -q "^Timestamp Server Signature verification: ok" verify.out; then
      cat verify.out
      fail "$file carries no valid time stamp"
    fi
    if [ "$2" = no ] && grep -q "Timestamp Server Signature" verify.out; then
      cat verify.out
      fail "$file carries a time stamp nobody asked for"
    fi
  done
}

signed plain
verify_both plain no

signed stamped "http://127.0.0.1:$(cat tsa.port)/"
verify_both stamped yes
[ "$(grep -c '"POST / ' tsa.log)" -eq 3 ] || { cat tsa.log; fail "the authority did not stamp each program and the .msi once"; }

# An authority that does not answer: no package, and a failure.
kill "$tsa_pid"
wait "$tsa_pid" 2>/dev/null || true
tsa_pid=
if signed unanswered "http://127.0.0.1:$(cat tsa.port)/"; then
  fail "signing with an authority that does not answer succeeded"
fi
[ ! -e "unanswered/$msi" ] || fail "a package was left although its signing failed"

MERVOX_WINDOWS_EXE="$exe" bash "$script" unsigned >unsigned.out 2>unsigned.err
grep -q "^unsigned: " unsigned.err || { cat unsigned.err; fail "no word that the files are unsigned"; }
if osslsigncode verify -in "unsigned/$msi" >/dev/null 2>&1; then
  fail "the unsigned package verifies"
fi
echo "signed and verified: the .msi and the programs in it, with and without a time stamp"
