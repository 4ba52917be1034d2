#include "controllers/device_connect.h"

#include <string>
#include <vector>

#include "controllers/cmd_req.h"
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
    return c.Reply(serial.Open(req->Port, req->Baud).ok() ? "open port success" : "error:101");
  }
  if (action == "close") {
    serial.Close();
    return c.Reply("close port success");
  }
  if (action == "send") {
    const bool written = !req->Cmd.empty() && serial.WriteLine(req->Cmd).ok();
    return c.Reply(written ? "write port success" : "write port failed");
  }
  c.Reply("");
}

}  // namespace mervox::controllers
