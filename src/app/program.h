#pragma once

namespace mervox::app {

// The program: the single-instance guard, the start-up lines, the service
// on 127.0.0.1:20190 in the current folder, the browser, and the main loop.
// Gives the exit code.
int RunProgram();

}  // namespace mervox::app
