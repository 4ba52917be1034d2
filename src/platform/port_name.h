#pragma once

// Which names a page may give for a serial port. A page is outside input: its
// name must never make the service, or a tool it starts, open anything but a
// serial port (the service's own terminal, a watchdog, a network address).

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/port_names.h"
#include "util/status.h"

namespace mervox::platform {

enum class PortNameForm {
  kPlain,     // COM3: a file name in ports/ (POSIX) or the device namespace (Windows)
  kAbsolute,  // POSIX only: the path of a device, which must be a real serial port
  kRefused,   // anything else: empty, separators, NUL, ".", "..", a drive or a prefix
};

// The form of `name`, from its text alone.
PortNameForm ClassifyPortName(std::string_view name);

// Checks, before anything opens it, that the absolute `device` is a character
// device backed by hardware (not the console, a virtual terminal, /dev/tty or
// a pseudo-terminal). Fails with the reason otherwise. Defined by each
// system's folder: linux/ asks sysfs; Windows has no such device paths and
// refuses them all.
Status CheckRealSerialDevice(const std::filesystem::path& device);

// The port as a tool running in `workdir` should be given it (the uploader's
// -P): a plain name as the platform's tools open it, an absolute path only if
// it is a real serial device. The empty name stays empty. Anything else is
// refused, so that no tool sees a name it would read as something else (such
// as the uploader's "net:HOST:PORT").
// `names`: the serial link's numbering of plugged-in boards, so that the
// uploader reaches the board the page's port list showed under that name.
Result<std::string> ToolPortName(const std::filesystem::path& workdir, std::string_view name,
                                 PortNames* names = nullptr);

}  // namespace mervox::platform
