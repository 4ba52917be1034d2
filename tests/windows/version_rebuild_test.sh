#!/usr/bin/env bash
# A build folder configured again with another MERVOX_VERSION rebuilds the
# program's version resource (windres reports no includes, so only the
# build's own rule can know) and its version header.
#   version_rebuild_test.sh SOURCE_DIR TOOLCHAIN_FILE
set -euo pipefail
source_dir=$1
toolchain=$2
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
res=src/CMakeFiles/MervoxService.dir/__/resources/MervoxService.rc.res

# The file version in a compiled resource (VS_FIXEDFILEINFO).
resource_version() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
ms, ls = struct.unpack_from("<II", data, at + 8)
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}" if at >= 0 else "none")
PY
}

for version in 2.0.1 2.0.2; do
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMERVOX_BUILD_TESTS=OFF \
    -DMERVOX_VERSION=$version >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; fail "configure"; }
  ninja -C "$build" "$res" >"$build/build.log" 2>&1 || { cat "$build/build.log"; fail "windres"; }
  [ "$(resource_version "$build/$res")" = "$version.0" ] ||
    fail "configured as $version, the resource says $(resource_version "$build/$res")"
  grep -q "^#define MERVOX_VERSION_TEXT \"$version\"$" "$build/version/mervox_version.h" ||
    fail "the version header does not say $version"
done
echo "the resource and the header follow the configured version"
