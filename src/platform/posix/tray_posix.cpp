#include "platform/tray.h"

namespace mervox::platform {

// No tray on POSIX yet: the program runs without one and ends on SIGINT or
// SIGTERM (main_loop_posix.cpp).
std::unique_ptr<Tray> ShowTray(const TraySettings&, Console&) { return nullptr; }

}  // namespace mervox::platform
