#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "robot/robot_state.h"
#include "util/status.h"

namespace mervox::robot {

// One GET to the robot, in two steps, so that a caller can act once the
// address is known to be allowed and before anything is sent. Both steps
// share the limits: the connect limit covers the name lookup and the TCP
// connect, the exchange limit the whole request. The stop of `stop` ends
// either step at once; a name lookup given up runs on alone (NameLookup).
class RobotRequest {
 public:
  RobotRequest(const HttpLimits& limits, RequestStop* stop);
  ~RobotRequest();
  RobotRequest(const RobotRequest&) = delete;
  RobotRequest& operator=(const RobotRequest&) = delete;

  // Looks `host` up once and keeps the addresses that a robot may have
  // (IsRobotAddress) and that no interface of this machine has
  // (IsInterfaceAddress); the request connects to those only. kInvalidArgument,
  // with nothing sent, when `host` is not a plain host (IsRobotHost) or names
  // no allowed address.
  Status Resolve(std::string_view host, std::uint16_t port);

  // Sends GET `target` to the address that Resolve kept: the whole body when
  // any answer comes, whatever its status. The target goes on the wire
  // exactly as given; one holding a control character (below 32, or 127) is
  // not sent (kInvalidArgument). No connection or answer within the limits,
  // or a body that cannot be read to its end, is an error.
  Result<std::string> Get(std::string_view target);

 private:
  class Exchange;
  std::unique_ptr<Exchange> exchange_;
};

// Both steps: GET `target` from `host`:`port`.
Result<std::string> RawGet(std::string_view host, std::uint16_t port, std::string_view target,
                           const HttpLimits& limits, RequestStop* stop = nullptr);

}  // namespace mervox::robot
