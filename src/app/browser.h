#pragma once

#include <string>
#include <vector>

#include "app/service_options.h"
#include "util/console.h"

namespace mervox::app {

// The first candidate whose path exists, else `on_path` (a bare name to be
// looked up along PATH).
std::string ChooseBrowser(const std::vector<std::string>& candidates, const std::string& on_path);

// Starts the browser on the contest page and does not wait for it. A start
// that fails prints "cmd.Run() failed with %s".
void OpenContestPage(Console& console, const ServiceOptions& options);

}  // namespace mervox::app
