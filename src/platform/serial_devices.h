#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mervox::platform {

// A serial device present now, as the diagnostics report shows it. Found
// without opening it. Empty texts: the system does not tell.
struct SerialDeviceInfo {
  std::string name;  // the name a page uses (COM3)
  std::string path;  // the device it stands for
  std::string usb_vendor_id;
  std::string usb_product_id;
  std::string serial_number;
  std::string driver;
  bool may_open = true;  // whether this user may open it
  std::string note;      // why not, and what helps
};

// The serial devices present, by their port names, in the service's
// installation folder `workdir` (where ports/ links live on POSIX).
std::vector<SerialDeviceInfo> ListSerialDevices(const std::filesystem::path& workdir);

}  // namespace mervox::platform
