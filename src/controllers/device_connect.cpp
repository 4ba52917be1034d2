#include "controllers/device_connect.h"

#include "controllers/cmd_req.h"

namespace mervox::controllers {

// Placeholder until the serial actions land: the record and device checks.
void DeviceConnect::Get(http::Context& c) { c.Reply(""); }

void DeviceConnect::Post(http::Context& c) {
  Result<CmdReq> req = DecodeCmdReq(c.FormValue("d"));
  if (!req.ok()) return c.Reply("error:401");
  if (c.Param(":did") != "serial") return c.Reply("error:404");
  c.Reply("");
}

}  // namespace mervox::controllers
