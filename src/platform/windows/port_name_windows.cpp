#include "platform/port_name.h"

namespace mervox::platform {

// Windows names its ports in the device namespace; no page path is a device.
Status CheckRealSerialDevice(const std::filesystem::path&) {
  return Error{ErrorCode::kInvalidArgument, "not a serial device"};
}

}  // namespace mervox::platform
