#pragma once

#include <string_view>

namespace mervox::robot {

// Whether a page's robot address is a host and nothing else: an IPv4 address
// or a DNS name. The request adds the port and the path itself, so a port,
// path, query, fragment, user info, space or control character would let a
// page make the service fetch some other resource and hand it the body.
bool IsRobotHost(std::string_view address);

}  // namespace mervox::robot
