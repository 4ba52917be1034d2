#pragma once

#include <string>
#include <vector>

#include "http/types.h"

namespace mervox::http {

// The cross-origin filter, run before routing. Answers a pre-flight itself
// (status 200, empty body) and gives true; otherwise adds the cross-origin
// headers for an allowed origin and gives false.
bool ApplyCrossOrigin(const Request& request, const std::vector<std::string>& allowed_origins,
                      Response& response);

}  // namespace mervox::http
