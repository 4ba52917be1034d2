#!/usr/bin/env bash
# Runs one Windows program under Wine, the way the Windows tests need it:
#   wine-run.sh PROGRAM.exe [ARGS...]
#   wine-run.sh --shell COMMAND [ARGS...]   (a Linux command in the same setting)
# - private mount, PID and network namespaces: a /dev that holds only this
#   run's pseudo-terminals (Wine would otherwise list the machine's own
#   /dev/ttyS* as COM ports), private /tmp/.wine-<uid> and /tmp/.X11-unix
#   (so the wineserver socket and the X display are this run's alone, while
#   a checkout under /tmp stays visible), loopback only,
#   and nothing left running when the run ends;
# - a Wine prefix made once in the build folder ($MERVOX_WINE_PREFIX);
# - Xvfb for the notification area;
# - a pseudo-terminal pair: COM3 is the service's end, COM40 the board's
#   (MERVOX_PTY_PAIR_PID names the process that joins them);
# - no host browser: the program's last browser fallback (the default
#   browser, which Wine hands to winebrowser) must start nothing here;
# - Wine's output to files, never pipes (wineserver and explorer would keep
#   a pipe open); the program's own output is copied to ours at the end.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
prefix="${MERVOX_WINE_PREFIX:?set MERVOX_WINE_PREFIX to the Wine prefix folder (CTest sets it to BUILD/wine-prefix)}"

if [ -z "${MERVOX_WINE_INSIDE:-}" ]; then
  mkdir -p "$(dirname "$prefix")"
  ns=(--mount --pid --fork --mount-proc --net --propagation private)
  [ "$(id -u)" -eq 0 ] || ns=(--user --map-root-user "${ns[@]}")
  MERVOX_WINE_INSIDE=1 MERVOX_WINE_PREFIX="$prefix" exec unshare "${ns[@]}" bash "$0" "$@"
fi

ip link set lo up 2>/dev/null || true

# A private /dev: the basic nodes of the real one, a new pts instance.
hostdev="$(mktemp -d)"
mount --rbind /dev "$hostdev"
mount -t tmpfs -o mode=755 tmpfs /dev
for node in null zero full random urandom tty; do
  touch "/dev/$node"
  mount --bind "$hostdev/$node" "/dev/$node"
done
mkdir /dev/pts /dev/shm
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts /dev/pts
ln -s pts/ptmx /dev/ptmx
mount -t tmpfs tmpfs /dev/shm
ln -s /proc/self/fd /dev/fd
for n in 0:stdin 1:stdout 2:stderr; do ln -s "/proc/self/fd/${n%%:*}" "/dev/${n#*:}"; done
umount -l "$hostdev" && rmdir "$hostdev"
# Private wineserver and X sockets. The rest of /tmp stays as it is: the
# source and build trees may live there.
mkdir -p /tmp/.X11-unix "/tmp/.wine-$(id -u)"
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
mount -t tmpfs -o mode=700 tmpfs "/tmp/.wine-$(id -u)"

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winebrowser.exe=d"
logs="$(mktemp -d)"

# The prefix, made once (about 12 s); later runs of the same build reuse it.
if [ ! -f "$prefix/.mervox-ready" ]; then
  rm -rf "$prefix"
  wineboot --init > "$logs/wineboot.log" 2>&1
  # A crash ends the program instead of waiting on a dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > "$logs/reg.log" 2>&1
  wineserver -w
  touch "$prefix/.mervox-ready"
fi

# The pseudo-terminal pair, linked as /dev/ttyMV0 (COM3) and /dev/ttyMV1 (COM40).
python3 "$here/pty_pair.py" /dev/ttyMV0 /dev/ttyMV1 > "$logs/pty.log" 2>&1 &
pty_pid=$!
# SIGUSR1 to it pulls COM3's board out (see pty_pair.py).
export MERVOX_PTY_PAIR_PID=$pty_pid
for _ in $(seq 100); do [ -e /dev/ttyMV1 ] && break; sleep 0.05; done
{
  wine reg add 'HKLM\Software\Wine\Ports' /v COM3 /t REG_SZ /d /dev/ttyMV0 /f
  wine reg add 'HKLM\Software\Wine\Ports' /v COM40 /t REG_SZ /d /dev/ttyMV1 /f
} > "$logs/ports.log" 2>&1
wineserver -k || true
wineserver -w || true

Xvfb :7 -nolock -screen 0 1024x768x24 -nolisten tcp > "$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.05; done
export DISPLAY=:7

status=0
if [ "${1:-}" = "--shell" ]; then
  shift
  "$@" > "$logs/out.log" 2> "$logs/err.log" || status=$?
else
  wine "$@" > "$logs/out.log" 2> "$logs/err.log" || status=$?
fi
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
kill "$xvfb_pid" "$pty_pid" 2>/dev/null || true
wait 2>/dev/null || true
cat "$logs/out.log"
cat "$logs/err.log" >&2
rm -rf "$logs"
exit "$status"
