#pragma once

#include <string>
#include <vector>

namespace mervox::platform {

// The image names of all running processes, as UTF-8 text, in the system's
// order. Empty when the list cannot be had.
std::vector<std::string> ProcessImageNames();

}  // namespace mervox::platform
