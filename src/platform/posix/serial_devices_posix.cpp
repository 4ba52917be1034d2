// The port names COM2..COM33 as the service resolves them (a link in ports/,
// else the plugged-in USB device of that number), with what sysfs tells of
// the device behind each.

#include <unistd.h>

#include <fstream>

#include "platform/posix/plugged_in_ports.h"
#include "platform/serial_devices.h"
#include "platform/tool_paths.h"

namespace mervox::platform {

namespace {

constexpr int kFirst = 2;
constexpr int kLast = 33;

std::string ReadLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The USB facts of a tty: the nearest folder above its device that names a
// vendor (the USB device; an ACM port's own folder is an interface).
void AddSysfsFacts(const std::filesystem::path& device, SerialDeviceInfo& info) {
  const std::filesystem::path tty = std::filesystem::path("/sys/class/tty") / device.filename();
  std::error_code ec;
  const std::filesystem::path driver = std::filesystem::read_symlink(tty / "device" / "driver", ec);
  if (!ec) info.driver = driver.filename().string();
  std::filesystem::path dir = std::filesystem::canonical(tty / "device", ec);
  for (int up = 0; !ec && up < 4 && dir.has_relative_path(); ++up, dir = dir.parent_path()) {
    if (!std::filesystem::exists(dir / "idVendor", ec)) continue;
    info.usb_vendor_id = ReadLine(dir / "idVendor");
    info.usb_product_id = ReadLine(dir / "idProduct");
    info.serial_number = ReadLine(dir / "serial");
    return;
  }
}

}  // namespace

std::vector<SerialDeviceInfo> ListSerialDevices(const std::filesystem::path& workdir) {
  std::vector<SerialDeviceInfo> devices;
  const std::filesystem::path ports = workdir / std::string(kSerialPortsDir);
  for (int n = kFirst; n <= kLast; ++n) {
    const std::string name = "COM" + std::to_string(n);
    const std::filesystem::path entry = posix::LinkOrPluggedIn(ports, name);
    std::error_code ec;
    const std::filesystem::path device = std::filesystem::canonical(entry, ec);
    if (ec) continue;  // no such port, or a link to nothing
    SerialDeviceInfo info;
    info.name = name;
    info.path = device.string();
    AddSysfsFacts(device, info);
    if (::access(device.c_str(), R_OK | W_OK) != 0) {
      info.may_open = false;
      info.note = "this user may not open it: add the user to the group that owns it (dialout), then log in again";
    }
    devices.push_back(std::move(info));
  }
  return devices;
}

}  // namespace mervox::platform
