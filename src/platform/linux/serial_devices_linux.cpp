#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/linux/plugged_in_ports.h"
#include "platform/serial_port.h"
#include "platform/tool_paths.h"

namespace mervox::platform {

namespace posix {

namespace {

std::string ReadAttribute(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string value;
  std::getline(in, value);
  return value;
}

// A character device that is a terminal, as far as sysfs tells: /dev/null
// behind a link is none. A pseudo-terminal has no sysfs entry and counts.
bool IsTerminalDevice(const std::filesystem::path& path, const std::filesystem::path& sys_dir) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  std::error_code ec;
  const std::filesystem::path entry = sys_dir / "dev" / "char" /
                                      (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)));
  if (!std::filesystem::exists(entry, ec)) return true;
  const std::filesystem::path subsystem = std::filesystem::read_symlink(entry / "subsystem", ec);
  return ec || subsystem.filename() == "tty";
}

}  // namespace

void DescribeFromSysfs(const std::filesystem::path& sys_dir, const std::string& kernel_name, SerialDeviceInfo& info) {
  std::error_code ec;
  const std::filesystem::path device_link = sys_dir / "class" / "tty" / kernel_name / "device";
  const std::filesystem::path device = std::filesystem::canonical(device_link, ec);
  if (ec) return;
  const std::filesystem::path driver = std::filesystem::read_symlink(device / "driver", ec);
  if (!ec) info.driver = driver.filename().string();
  // The USB device is the nearest folder above with a vendor ID.
  for (std::filesystem::path at = device; at.has_relative_path() && at != sys_dir; at = at.parent_path()) {
    if (std::filesystem::exists(at / "idVendor", ec)) {
      info.usb_vendor_id = ReadAttribute(at / "idVendor");
      info.usb_product_id = ReadAttribute(at / "idProduct");
      info.serial_number = ReadAttribute(at / "serial");
      return;
    }
  }
}

std::vector<SerialDeviceInfo> ListSerialDevicesIn(const std::filesystem::path& ports_dir,
                                                  const SystemFolders& system, PluggedInNumbering* numbering) {
  const std::filesystem::path& sys_dir = system.sys;
  std::vector<std::pair<int, SerialDeviceInfo>> found;
  std::error_code ec;
  // Links in ports/ first: they name their devices, and keep their numbers.
  for (std::filesystem::directory_iterator it(ports_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<int> number = ComNumber(name);
    if (!number || !IsTerminalDevice(it->path(), sys_dir)) continue;
    std::error_code link_ec;
    const std::filesystem::path device = std::filesystem::canonical(it->path(), link_ec);
    SerialDeviceInfo info;
    info.name = name;
    info.device_path = link_ec ? it->path().string() : device.string();
    DescribeFromSysfs(sys_dir, std::filesystem::path(info.device_path).filename().string(), info);
    info.accessible = ::access(it->path().c_str(), R_OK | W_OK) == 0;
    found.emplace_back(*number, std::move(info));
  }
  for (const auto& [number, device] : PluggedInPorts(ports_dir, system, numbering)) {
    const std::filesystem::path path = system.dev / device;
    if (!IsTerminalDevice(path, sys_dir)) continue;
    SerialDeviceInfo info;
    info.name = "COM" + std::to_string(number);
    info.device_path = path.string();
    DescribeFromSysfs(sys_dir, device, info);
    info.accessible = ::access(path.c_str(), R_OK | W_OK) == 0;
    found.emplace_back(number, std::move(info));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SerialDeviceInfo> devices;
  for (auto& [number, info] : found) devices.push_back(std::move(info));
  return devices;
}

}  // namespace posix

std::vector<SerialDeviceInfo> ListSerialDevices(const std::filesystem::path& workdir, PortNames* names) {
  if (names == nullptr) return posix::ListSerialDevicesIn(workdir / kSerialPortsDir, {});
  PortNames::State& state = names->state();
  return posix::ListSerialDevicesIn(workdir / kSerialPortsDir, state.system, &state.numbering);
}

}  // namespace mervox::platform
