#!/usr/bin/env bash
# Lays out a Linux installation of the service, from Debian's packages (see
# install-deps.sh), so that the real tools work:
#
#   INSTALL_ROOT/MervoxService/   the service's working directory
#   INSTALL_ROOT/Python38/        the Python beside it, for the micro:bit upload
#
# Usage: layout-install.sh INSTALL_ROOT [BUILD_DIR]
# With BUILD_DIR the MervoxService executable is copied from it; without, the
# folder is laid out for a service that runs elsewhere (the tests run it in
# their own process). Running it again brings the folder up to date.
set -euo pipefail

if (($# < 1 || $# > 2)); then
  echo "usage: $0 INSTALL_ROOT [BUILD_DIR]" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$1"
root=$(cd "$1" && pwd)
svc=$root/MervoxService
py=$root/Python38

need() {
  [ -e "$1" ] || { echo "missing $1: run scripts/install-deps.sh" >&2; exit 1; }
}
# A link that is replaced when it already exists.
link() {
  need "$1"
  ln -sfn "$1" "$2"
}

mkdir -p "$svc" "$py/Lib"

if (($# == 2)); then
  exe=
  for candidate in "$2/MervoxService" "$2/src/MervoxService"; do
    [ -x "$candidate" ] && { exe=$candidate; break; }
  done
  [ -n "$exe" ] || { echo "no MervoxService executable in $2" >&2; exit 1; }
  install -m 755 "$exe" "$svc/MervoxService"
  # The tray's Qt module, loaded on a desktop only; a build without Qt has none.
  module=$(dirname "$exe")/MervoxTray.so
  if [ -f "$module" ]; then install -m 644 "$module" "$svc/MervoxTray.so"; else rm -f "$svc/MervoxTray.so"; fi
fi

# Arduino toolchain: Debian's builder and AVR core. Debian's platform.txt
# names the compilers in /usr/bin, so no compiler links are needed.
arduino=$svc/arduino
mkdir -p "$arduino/hardware" "$arduino/tools-builder" "$arduino/packages" "$arduino/libraries" \
  "$arduino/project" "$arduino/hardware/tools/avr/bin" "$arduino/hardware/tools/avr/etc"
link /usr/bin/arduino-builder "$arduino/arduino-builder"
# Without these the builder fails with "{0} pattern is missing ||| [ctags]".
link /usr/share/arduino-builder/platform.txt "$arduino/hardware/platform.txt"
link /usr/share/arduino-builder/platform.keys.rewrite.txt "$arduino/hardware/platform.keys.rewrite.txt"

# The core is a real folder of links, so that a local platform file can sit
# beside Debian's files.
avr=$arduino/hardware/arduino/avr
[ -L "$avr" ] && rm -f "$avr"
mkdir -p "$avr"
for entry in /usr/share/arduino/hardware/arduino/avr/*; do
  link "$entry" "$avr/$(basename "$entry")"
done
# Debian 12's AVR core (1.8.7) does not compile with gcc-avr 5.4 without this
# ("'DECIMAL_DIG' was not declared").
echo 'compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__' >"$avr/platform.local.txt"

link /usr/bin/avrdude "$arduino/hardware/tools/avr/bin/avrdude"
link /etc/avrdude.conf "$arduino/hardware/tools/avr/etc/avrdude.conf"

# micro:bit: the MicroPython runtime, and uflash run by Python.
mkdir -p "$svc/firmware"
link /usr/share/firmware-microbit-micropython/firmware.hex "$svc/firmware/mbpy.hex"
link /usr/bin/python3 "$py/python"
link /usr/lib/python3/dist-packages/uflash.py "$py/Lib/uflash.py"

# The tray's image (the Windows program loads it from its folder too).
install -m 644 "$here/../resources/icon.ico" "$svc/icon.ico"

# The driver helper and the serial terminal tool.
mkdir -p "$svc/drivers" "$svc/tools"
install -m 755 "$here/install/install-driver.sh" "$svc/drivers/install.sh"
install -m 755 "$here/install/com-tool.sh" "$svc/tools/com"

# Serial port names: the service names the USB serial devices present as
# COM3 and up by itself, the moment they are plugged in. ports/ holds only
# the links made by hand, which take precedence; they are left as they are.
mkdir -p "$svc/ports"

echo "laid out $svc"
