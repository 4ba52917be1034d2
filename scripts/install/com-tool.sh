#!/bin/sh
# The serial terminal tool of a Linux installation: opens the first port of
# the installation's ports folder in a terminal window, with the first
# terminal program found. Without a desktop or a terminal program it says so
# and ends.

cd "$(dirname "$0")/.." || exit 1
port=
for name in ports/COM*; do
  [ -e "$name" ] && { port=$name; break; }
done
if [ -z "$port" ]; then
  echo "no serial port found"
  exit 0
fi

for program in picocom minicom screen; do
  if command -v "$program" >/dev/null 2>&1; then
    case $program in
      picocom) session="picocom -b 9600 $port" ;;
      minicom) session="minicom -b 9600 -D $port" ;;
      screen) session="screen $port 9600" ;;
    esac
    break
  fi
done
if [ -z "${session:-}" ]; then
  echo "install picocom, minicom or screen to use a serial terminal"
  exit 0
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || ! command -v x-terminal-emulator >/dev/null 2>&1; then
  echo "no desktop terminal to open: run $session"
  exit 0
fi
exec x-terminal-emulator -e sh -c "$session"
