#!/usr/bin/env bash
# The service's resident memory over a long run: a board at 100 KB/s to the
# code page (bench/serial/rss_soak.cpp), inside private network, PID and
# mount namespaces with a /tmp of its own, since the service's port and its
# single-instance lock are machine-wide.
#
# Usage: bench/soak.sh [BUILD_DIR] [MINUTES] [BYTES_PER_SECOND] [SAMPLE_SECONDS]
# (default build-release, 30 minutes, 100000, 60; root needed for the namespaces)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
if [ "${MERVOX_BENCH_INSIDE:-}" != 1 ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build" --target MervoxService serial_rss_soak
  exec unshare --net --pid --fork --mount-proc env MERVOX_BENCH_INSIDE=1 bash "$0" "$@"
fi
ip link set lo up
mount -t tmpfs tmpfs /tmp
exec "$build/bench/serial/serial_rss_soak" "$PWD/$build/src/MervoxService" "${2:-30}" "${3:-100000}" "${4:-60}"
