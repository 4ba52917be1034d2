#!/usr/bin/env bash
# The Windows serial path under Wine (see docs/performance.md):
#   bench/windows/run.sh [BUILD_DIR=build-win] [MEGABYTES=16] [ROUNDS=5] [SECONDS=10]
# BUILD_DIR is a Windows build (cmake/mingw-w64-posix.cmake), best Release.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build-win}")
cmake --build "$build" --target MervoxService com_tcp_copy > /dev/null
MERVOX_WINE_PREFIX=${MERVOX_WINE_PREFIX:-$build/wine-prefix} exec tests/windows/wine-run.sh --shell \
  python3 "$PWD/bench/windows/serial_bench.py" "$build" "${2:-16}" "${3:-5}" "${4:-10}"
