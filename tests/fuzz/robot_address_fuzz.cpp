// The robot address rule, and the URL of a request to an accepted address:
// it must reach that host on the robot's port and nothing else.

#include <string>

#include "fuzz_input.h"
#include "robot/command_url.h"
#include "robot/raw_get.h"
#include "robot/robot_address.h"

using namespace mervox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [address, value] = fuzz::CutAt(fuzz::AsText(data, size), '\n');
  const std::string url = robot::CommandUrl(address, 8080, "heartbeat", {{"text", value}});
  Result<robot::HttpUrl> parsed = robot::ParseHttpUrl(url);
  if (!robot::IsRobotHost(address)) return 0;
  bool control = false;
  for (char c : value) control = control || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  if (control) {
    FUZZ_CHECK(!parsed.ok());  // never sent
    return 0;
  }
  FUZZ_CHECK(parsed.ok());
  FUZZ_CHECK(parsed->host == address);
  FUZZ_CHECK(parsed->port == "8080");
  FUZZ_CHECK(parsed->target.rfind("/?method=heartbeat&&text=\"", 0) == 0);
  return 0;
}
