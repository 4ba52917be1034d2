#pragma once

namespace mervox::platform::posix {

// Runs the event loop of the tray's toolkit until SIGINT, SIGTERM or the
// tray's exit entry ends it; false at once when no tray is shown, and the
// main loop then waits for the signals alone.
bool RunGuiLoop();

}  // namespace mervox::platform::posix
