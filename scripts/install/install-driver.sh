#!/bin/sh
# The "install driver" helper of a Linux installation. Linux needs no driver
# for the boards' USB serial chips; what it needs is permission to open them,
# which members of the group that owns the devices (dialout on Debian) have.
# This only explains; it changes nothing.

group=dialout
for dev in /dev/ttyACM* /dev/ttyUSB*; do
  [ -e "$dev" ] && { group=$(stat -c %G "$dev"); break; }
done

if id -nG | tr ' ' '\n' | grep -qx "$group"; then
  text="You may already use the boards' serial ports (you are in the group $group)."
else
  text="To use the boards' serial ports, add yourself to the group $group:
  sudo usermod -aG $group $(id -un)
then log out and in again."
fi

echo "$text"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v notify-send >/dev/null 2>&1; then
  notify-send "Mervox Service" "$text" || true
fi
