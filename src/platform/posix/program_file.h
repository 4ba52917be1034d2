#pragma once

// The running program's own file, which POSIX has no call for (linux/:
// /proc/self/exe).

#include <filesystem>

namespace mervox::platform::posix {

// Empty when the system cannot tell.
std::filesystem::path ProgramFile();

}  // namespace mervox::platform::posix
