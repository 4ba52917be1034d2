#pragma once

#include <string_view>

namespace mervox::app {

// The program: the single-instance guard, the start-up lines, the service
// on 127.0.0.1:20190 in the current folder, the browser, and the main loop.
// `version` is the program's own, for the report. Gives the exit code.
int RunProgram(std::string_view version);

}  // namespace mervox::app
