// Each serial error code, for each operation a page starts: the page's fixed
// reply and the one console line with the cause.

#include "serial/serial_failure.h"

#include <gtest/gtest.h>

#include <vector>

namespace mervox::serial {
namespace {

// Feeds a table of failures to ReportFailure and compares the two texts it returns, the page's
// reply and the console line. In these rows an open, a send and a send-data each give one fixed
// reply whatever the error code, and the code and message show up in the console line alone. A
// device message differs: its reply depends on the code, and its console line is the bare message
// without operation or code. Each row is independent, so rows can be added in any order.
TEST(SerialFailureTest, EachCodeGivesThePagesReplyAndOneConsoleLine) {
  struct Case {
    SerialOperation operation;
    ErrorCode code;
    const char* message;
    // An empty string means the failure gives the page no reply text.
    const char* reply;
    // The expected text includes the closing line feed; an empty string means nothing is to be
    // printed.
    const char* line;
  };
  // For example kSend with kClosed and "port closed" must give "write port failed (closed): port
  // closed\n", while kDeviceMessage with the same code and message gives just "port closed\n". A
  // device message with kNotFound is the one row with a reply and no console line.
  const Case cases[] = {
      {SerialOperation::kOpen, ErrorCode::kBusy, "cannot open COM3: port in use by process 7 (flock)", "error:101",
       "open port failed (busy): cannot open COM3: port in use by process 7 (flock)\n"},
      {SerialOperation::kOpen, ErrorCode::kAccessDenied, "cannot open COM3: no permission", "error:101",
       "open port failed (access denied): cannot open COM3: no permission\n"},
      {SerialOperation::kOpen, ErrorCode::kNotFound, "cannot open COM3: the device is gone", "error:101",
       "open port failed (not found): cannot open COM3: the device is gone\n"},
      {SerialOperation::kOpen, ErrorCode::kInvalidArgument, "cannot open COM3: invalid baud rate 0", "error:101",
       "open port failed (invalid argument): cannot open COM3: invalid baud rate 0\n"},
      {SerialOperation::kOpen, ErrorCode::kResourceExhausted, "cannot open COM3: no reader: too many", "error:101",
       "open port failed (resource exhausted): cannot open COM3: no reader: too many\n"},
      {SerialOperation::kOpen, ErrorCode::kCancelled, "the service is stopping", "error:101",
       "open port failed (cancelled): the service is stopping\n"},
      {SerialOperation::kSend, ErrorCode::kNotFound, "no port open", "write port failed",
       "write port failed (not found): no port open\n"},
      {SerialOperation::kSend, ErrorCode::kTimedOut, "write failed: the device took no data for 3 s",
       "write port failed", "write port failed (timed out): write failed: the device took no data for 3 s\n"},
      {SerialOperation::kSend, ErrorCode::kDeviceLost, "device disconnected", "write port failed",
       "write port failed (device lost): device disconnected\n"},
      {SerialOperation::kSend, ErrorCode::kClosed, "port closed", "write port failed",
       "write port failed (closed): port closed\n"},
      {SerialOperation::kSendData, ErrorCode::kNotFound, "no port open", "", "send-data failed (not found): no port open\n"},
      {SerialOperation::kSendData, ErrorCode::kIoError, "write failed: x", "", "send-data failed (I/O error): write failed: x\n"},
      {SerialOperation::kDeviceMessage, ErrorCode::kNotFound, "no port open", "404 COM", ""},
      {SerialOperation::kDeviceMessage, ErrorCode::kTimedOut, "write failed: stalled", "", "write failed: stalled\n"},
      {SerialOperation::kDeviceMessage, ErrorCode::kClosed, "port closed", "", "port closed\n"},
  };
  for (const Case& c : cases) {
    const FailureReport report = ReportFailure(c.operation, Status(c.code, c.message));
    // Several rows share a message such as "no port open"; the expected reply in the failure
    // output tells them apart.
    EXPECT_EQ(report.reply, c.reply) << c.message;
    EXPECT_EQ(report.console_line, c.line) << c.message;
  }
}

}  // namespace
}  // namespace mervox::serial
