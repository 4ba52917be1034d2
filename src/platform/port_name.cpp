#include "platform/port_name.h"

#include <string>

#include "platform/serial_port.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace mervox::platform {

PortNameForm ClassifyPortName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return PortNameForm::kRefused;
#ifndef _WIN32
  if (name.front() == '/') return PortNameForm::kAbsolute;
#endif
  if (name == "." || name == "..") return PortNameForm::kRefused;
  // No separator of either platform and no drive or prefix ("C:", "net:").
  if (name.find_first_of("/\\:") != std::string_view::npos) return PortNameForm::kRefused;
  return PortNameForm::kPlain;
}

bool IsHardwareCharDevice(unsigned major, unsigned minor, const std::filesystem::path& sys_dev_char) {
  std::error_code ec;
  const std::filesystem::path entry =
      sys_dev_char / (std::to_string(major) + ":" + std::to_string(minor)) / "device";
  return std::filesystem::exists(entry, ec);
}

Status CheckRealSerialDevice(const std::filesystem::path& device, const std::filesystem::path& sys_dev_char) {
#ifdef _WIN32
  (void)device;
  (void)sys_dev_char;
  return Error{ErrorCode::kInvalidArgument, "not a serial device"};
#else
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) return Error{ErrorCode::kNotFound, "no such device"};
  if (!S_ISCHR(info.st_mode)) return Error{ErrorCode::kInvalidArgument, "not a serial device"};
  if (!IsHardwareCharDevice(major(info.st_rdev), minor(info.st_rdev), sys_dev_char)) {
    return Error{ErrorCode::kInvalidArgument, "not a serial device"};
  }
  return Status::Ok();
#endif
}

Result<std::string> ToolPortName(const std::filesystem::path& workdir, std::string_view name, PortNames* names) {
  if (name.empty()) return std::string();  // the uploader's own default, as the page asked
  switch (ClassifyPortName(name)) {
    case PortNameForm::kPlain:
      return SerialDeviceName(workdir, name, names);
    case PortNameForm::kAbsolute:
      if (Status s = CheckRealSerialDevice(std::filesystem::path(name)); !s.ok()) return Error{s.code(), s.message()};
      return std::string(name);
    case PortNameForm::kRefused:
      break;
  }
  return Error{ErrorCode::kInvalidArgument, "invalid port name"};
}

}  // namespace mervox::platform
