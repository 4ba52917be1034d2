#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "platform/port_name.h"

namespace mervox::platform {

bool IsHardwareCharDevice(unsigned major, unsigned minor, const std::filesystem::path& sys_dev_char) {
  std::error_code ec;
  const std::filesystem::path entry =
      sys_dev_char / (std::to_string(major) + ":" + std::to_string(minor)) / "device";
  return std::filesystem::exists(entry, ec);
}

Status CheckRealSerialDevice(const std::filesystem::path& device, const std::filesystem::path& sys_dev_char) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) return Error{ErrorCode::kNotFound, "no such device"};
  if (!S_ISCHR(info.st_mode)) return Error{ErrorCode::kInvalidArgument, "not a serial device"};
  if (!IsHardwareCharDevice(major(info.st_rdev), minor(info.st_rdev), sys_dev_char)) {
    return Error{ErrorCode::kInvalidArgument, "not a serial device"};
  }
  return Status::Ok();
}

}  // namespace mervox::platform
