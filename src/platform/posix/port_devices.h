#pragma once

// What the POSIX serial port leaves to its system: which device a plain port
// name reaches, and who else holds a device. linux/ answers from sysfs and
// /proc.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/port_names.h"

namespace mervox::platform::posix {

// What the plain port name `name` opens: the entry ports_dir/name when there
// is one, else the device the system numbers so (a plugged-in board), else
// ports_dir/name (which then fails to open as a missing port). `names`: the
// link's numbering, or null for the devices of this instant.
std::filesystem::path PortDevice(const std::filesystem::path& ports_dir, std::string_view name, PortNames* names);

// The processes other than this one that have `device` open, as "process
// 1234 (flock)" joined by ", "; empty when none can be seen.
std::string DeviceHolders(const std::filesystem::path& device);

}  // namespace mervox::platform::posix
