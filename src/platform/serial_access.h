#pragma once

#include <string_view>

#include "util/status.h"

namespace mervox::platform {

// A serial device that is there but that this user may not open is the
// usual first-day problem on Linux. The open's error then ends with the fix,
// so that the service can print it once on the console.
inline constexpr std::string_view kSerialAccessFix =
    "add the user to the dialout group (sudo usermod -aG dialout $USER), then log out and in";

inline bool IsSerialAccessDenied(const Status& open_error) {
  return open_error.Is(ErrorCode::kAccessDenied);
}

}  // namespace mervox::platform
