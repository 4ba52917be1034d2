#pragma once

#include <filesystem>
#include <string>

#include "platform/linux/system_folders.h"

namespace mervox::platform::posix {

// The processes other than this one that have `device` open, found through
// the descriptor links of the process folder (/proc/PID/fd/N), as "process 1234
// (flock)" joined by ", "; empty when none can be seen (another user's
// processes are hidden from us).
std::string DescribeHolders(const std::filesystem::path& device, const SystemFolders& system = {});

}  // namespace mervox::platform::posix
