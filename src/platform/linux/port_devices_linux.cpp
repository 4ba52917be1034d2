#include "platform/posix/port_devices.h"

#include "platform/linux/device_holders.h"
#include "platform/linux/plugged_in_ports.h"

namespace mervox::platform::posix {

std::filesystem::path PortDevice(const std::filesystem::path& ports_dir, std::string_view name, PortNames* names) {
  if (names == nullptr) return LinkOrPluggedIn(ports_dir, name);
  return LinkOrPluggedIn(ports_dir, name, names->state().system, &names->state().numbering);
}

std::string DeviceHolders(const std::filesystem::path& device) { return DescribeHolders(device); }

}  // namespace mervox::platform::posix
