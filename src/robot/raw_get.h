#pragma once

#include <string>
#include <string_view>

#include "robot/robot_state.h"
#include "util/status.h"

namespace mervox::robot {

// The parts of an "http://" URL that a GET needs.
struct HttpUrl {
  std::string host;       // name or address; an IPv6 address without brackets
  std::string port;       // digits; "80" when the URL names none
  std::string authority;  // host and port as written, for the Host header
  std::string target;     // everything from the first '/' on, byte for byte
};

// Splits `url`. The target is kept exactly as written, spaces, quotes and
// bytes above 127 included. A URL holding a control character (below 32, or
// 127), one without a host and anything but a plain http URL are errors.
Result<HttpUrl> ParseHttpUrl(std::string_view url);

// One GET of `url`: the whole body when any answer comes, whatever its
// status. A URL that cannot be used, no connection or answer within the
// limits, or a body that cannot be read to its end is an error; so is the
// stop of `stop` before or while the request runs.
Result<std::string> RawGet(std::string_view url, const HttpLimits& limits, RequestStop* stop = nullptr);

}  // namespace mervox::robot
