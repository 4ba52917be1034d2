#pragma once

#include <filesystem>

#include "platform/linux/system_folders.h"
#include "util/status.h"

namespace mervox::platform::posix {

// Whether the character device numbered `major`:`minor` is backed by
// hardware: sysfs gives its entry under dev/char a "device" link for ttyS,
// ttyUSB, ttyACM and ttyAMA, and none for the console, virtual terminals,
// /dev/tty or pseudo-terminals.
bool IsHardwareCharDevice(unsigned major, unsigned minor, const SystemFolders& system = {});

// CheckRealSerialDevice, with sysfs at `system.sys`.
Status CheckRealSerialDeviceIn(const std::filesystem::path& device, const SystemFolders& system);

}  // namespace mervox::platform::posix
