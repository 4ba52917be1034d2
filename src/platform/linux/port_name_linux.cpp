#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "platform/linux/real_serial_device.h"
#include "platform/port_name.h"

namespace mervox::platform {
namespace posix {

bool IsHardwareCharDevice(unsigned major, unsigned minor, const SystemFolders& system) {
  std::error_code ec;
  const std::filesystem::path entry =
      system.sys / "dev" / "char" / (std::to_string(major) + ":" + std::to_string(minor)) / "device";
  return std::filesystem::exists(entry, ec);
}

Status CheckRealSerialDeviceIn(const std::filesystem::path& device, const SystemFolders& system) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) return Error{ErrorCode::kNotFound, "no such device"};
  if (!S_ISCHR(info.st_mode)) return Error{ErrorCode::kInvalidArgument, "not a serial device"};
  if (!IsHardwareCharDevice(major(info.st_rdev), minor(info.st_rdev), system)) {
    return Error{ErrorCode::kInvalidArgument, "not a serial device"};
  }
  return Status::Ok();
}

}  // namespace posix

Status CheckRealSerialDevice(const std::filesystem::path& device) { return posix::CheckRealSerialDeviceIn(device, {}); }

}  // namespace mervox::platform
