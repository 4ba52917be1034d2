#include "platform/posix/gui_loop.h"

namespace mervox::platform::posix {

// Built without a tray toolkit.
bool RunGuiLoop() { return false; }

}  // namespace mervox::platform::posix
