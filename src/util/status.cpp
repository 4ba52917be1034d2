#include "util/status.h"

namespace mervox {

std::string_view ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kFailed: return "failed";
    case ErrorCode::kInvalidArgument: return "invalid argument";
    case ErrorCode::kNotFound: return "not found";
    case ErrorCode::kBusy: return "busy";
    case ErrorCode::kAccessDenied: return "access denied";
    case ErrorCode::kTimedOut: return "timed out";
    case ErrorCode::kCancelled: return "cancelled";
    case ErrorCode::kDeviceLost: return "device lost";
    case ErrorCode::kClosed: return "closed";
    case ErrorCode::kIoError: return "I/O error";
    case ErrorCode::kResourceExhausted: return "resource exhausted";
  }
  return "failed";
}

}  // namespace mervox
