#pragma once

#include <string>
#include <system_error>

#include "util/status.h"

namespace mervox::platform {

// The error code that an errno value stands for. Every POSIX facility, and
// the C runtime's file calls on Windows, map system errors here, so that a
// page's reply and the console agree on a cause (Win32 errors: Win32Code in
// windows/win_text.h).
ErrorCode ErrnoCode(int error);

// `what`, a colon and the system's text for `error`, with its code.
Error ErrnoError(const std::string& what, int error);

// The same for a standard library error (std::filesystem's).
Error SystemError(const std::string& what, const std::error_code& error);

}  // namespace mervox::platform
