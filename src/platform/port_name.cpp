#include "platform/port_name.h"

#include <string>

#include "platform/serial_port.h"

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

Result<std::string> ToolPortName(const std::filesystem::path& workdir, std::string_view name, PortNames* names) {
  if (name.empty()) return std::string();  // the uploader's own default, as the page asked
  switch (ClassifyPortName(name)) {
    case PortNameForm::kPlain:
      return SerialDeviceName(workdir, name, names);
    case PortNameForm::kAbsolute:
      if (Status s = CheckRealSerialDevice(std::filesystem::path(name)); !s.ok()) return s.error();
      return std::string(name);
    case PortNameForm::kRefused:
      break;
  }
  return Error{ErrorCode::kInvalidArgument, "invalid port name"};
}

}  // namespace mervox::platform
