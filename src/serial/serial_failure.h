#pragma once

#include <string>

#include "util/status.h"

namespace mervox::serial {

// The serial operations that a page starts, each with its own fixed reply.
enum class SerialOperation {
  kOpen,           // POST /device/serial/open
  kSend,           // POST /device/serial/send
  kSendData,       // "send-data" on the code connection (no reply)
  kDeviceMessage,  // a message on /ws/device
};

// What the page and the console learn of a failed serial operation: the
// page's fixed reply word (empty: the page is told nothing) and one console
// line naming the cause (empty: none). Decided by the error's code alone.
struct FailureReport {
  std::string reply;
  std::string console_line;
};

FailureReport ReportFailure(SerialOperation operation, const Status& error);

}  // namespace mervox::serial
