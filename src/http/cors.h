#pragma once

#include "http/types.h"

namespace mervox::http {

// Whether the request is a cross-origin pre-flight: OPTIONS with a requested
// method or requested headers.
bool IsPreflight(const Request& request);

// The cross-origin answer, given the dispatcher's verdict on the request's
// origin. Answers a pre-flight itself (status 200, empty body) and gives
// true; otherwise adds the cross-origin headers for an allowed origin and
// gives false.
bool ApplyCrossOrigin(const Request& request, bool origin_allowed, Response& response);

}  // namespace mervox::http
