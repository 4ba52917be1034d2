#include "controllers/device_connect.h"

#include <string>
#include <vector>

#include "controllers/cmd_req.h"
#include "serial/serial_failure.h"
#include "serial/serial_link.h"

namespace mervox::controllers {

namespace {

std::string JoinNames(const std::vector<std::string>& names, std::string_view separator) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += separator;
    joined += name;
  }
  return joined;
}

}  // namespace

void DeviceConnect::Get(http::Context& c) {
  if (c.Param(":did") == "serial" && c.Param(":action") == "list") {
    return c.Reply(JoinNames(serial_.GetSerialList(), ";"));
  }
  c.Reply("");
}

void DeviceConnect::Post(http::Context& c) {
  // The record is checked before the device kind: a bad d is 401 on any path.
  Result<CmdReq> req = DecodeCmdReq(c.FormValue("d"));
  if (!req.ok()) return c.Reply("error:401");
  if (c.Param(":did") != "serial") return c.Reply("error:404");

  serial::SerialLink& serial = serial_;
  const std::string action = c.Param(":action");
  if (action == "open") {
    // A failed open prints its cause itself.
    Status opened = serial.Open({.name = req->Port, .baud = req->Baud});
    return c.Reply(opened.ok() ? "open port success" : serial::ReportFailure(serial::SerialOperation::kOpen, opened).reply);
  }
  if (action == "close") {
    serial.CloseHeldPort();
    return c.Reply("close port success");
  }
  if (action == "send") {
    // An empty line is the page's mistake, not the port's: nothing is written.
    if (req->Cmd.empty()) return c.Reply("write port failed");
    Status written = serial.WriteLine(req->Cmd);
    if (written.ok()) return c.Reply("write port success");
    const serial::FailureReport report = serial::ReportFailure(serial::SerialOperation::kSend, written);
    console_.Print(report.console_line);
    return c.Reply(report.reply);
  }
  c.Reply("");
}

}  // namespace mervox::controllers
