#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/status.h"

namespace mervox::platform {

// Starts a program and does not wait for it: standard streams on the null
// device, the caller's environment, working directory `cwd`, window shown.
// argv[0] is the program; with `search_path` a bare name is looked up along
// PATH only. The started program outlives the service.
Status StartDetached(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                     bool search_path);

}  // namespace mervox::platform

namespace mervox::platform {

// Opens `target`, a file or a web address, with what the desktop opens it
// with: ShellExecute "open" on Windows, `xdg-open` (along PATH) elsewhere.
// Does not wait.
Status OpenWithDesktop(const std::string& target);

}  // namespace mervox::platform
