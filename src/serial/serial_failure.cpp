#include "serial/serial_failure.h"

#include <string_view>

namespace mervox::serial {

namespace {

// "open COM3 failed (busy): cannot open COM3: port in use by process 42 (flock)"
std::string CauseLine(std::string_view what, const Status& error) {
  return std::string(what) + " failed (" + std::string(ErrorCodeName(error.code())) + "): " + error.message() + "\n";
}

}  // namespace

FailureReport ReportFailure(SerialOperation operation, const Status& error) {
  switch (operation) {
    case SerialOperation::kOpen:
      return {"error:101", CauseLine("open port", error)};
    case SerialOperation::kSend:
      return {"write port failed", CauseLine("write port", error)};
    case SerialOperation::kSendData:
      return {"", CauseLine("send-data", error)};
    case SerialOperation::kDeviceMessage:
      // No port open: the page hears "404 COM" and the console nothing more;
      // any other failure is the console's only, as the error's text.
      if (error.Is(ErrorCode::kNotFound)) return {"404 COM", ""};
      return {"", error.message() + "\n"};
  }
  return {"", CauseLine("serial", error)};
}

}  // namespace mervox::serial
