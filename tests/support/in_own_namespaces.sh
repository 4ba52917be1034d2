#!/bin/sh
# Runs a test program in network, PID and mount namespaces of its own, with a
# private /tmp, /run and runtime folder, so that the real service it starts takes
# port 20190 and the instance lock of its own and never meets another
# instance on this machine (or another test's). Without root or unshare it
# runs the program as it is.
set -eu
if [ "$(id -u)" -ne 0 ] || ! command -v unshare > /dev/null || [ -n "${MERVOX_IN_OWN_NAMESPACES:-}" ]; then
  exec "$@"
fi
exec unshare --net --pid --fork --mount-proc --propagation private sh -c '
  set -eu
  ip link set lo up
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  mount -t tmpfs -o mode=755 tmpfs /run
  mkdir -m 700 /tmp/runtime
  export XDG_RUNTIME_DIR=/tmp/runtime MERVOX_IN_OWN_NAMESPACES=1
  exec "$@"' sh "$@"
