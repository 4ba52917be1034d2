#include "platform/system_error.h"

#include <cerrno>
#include <system_error>

namespace mervox::platform {

ErrorCode ErrnoCode(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return ErrorCode::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorCode::kAccessDenied;
    case EBUSY:
#if EWOULDBLOCK != EBUSY
    case EWOULDBLOCK:
#endif
      return ErrorCode::kBusy;
    case ETIMEDOUT:
      return ErrorCode::kTimedOut;
    case ECANCELED:
      return ErrorCode::kCancelled;
    case EIO:  // what a terminal answers once its device is unplugged
      return ErrorCode::kDeviceLost;
    case EBADF:
      return ErrorCode::kClosed;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC:
      return ErrorCode::kResourceExhausted;
    case EINVAL:
    case ENOTTY:
    case ENOEXEC:
      return ErrorCode::kInvalidArgument;
    default:
      return ErrorCode::kIoError;
  }
}

Error ErrnoError(const std::string& what, int error) {
  return Error{ErrnoCode(error), what + ": " + std::system_category().message(error)};
}

Error SystemError(const std::string& what, const std::error_code& error) {
  // The portable condition: errno values on every platform, Win32 errors
  // included (the standard library maps those it knows).
  const std::error_condition condition = error.default_error_condition();
  const ErrorCode code =
      condition.category() == std::generic_category() ? ErrnoCode(condition.value()) : ErrorCode::kIoError;
  return Error{code, what + ": " + error.message()};
}

}  // namespace mervox::platform
