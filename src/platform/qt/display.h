#pragma once

// Whether a graphical session can be reached, asked before the toolkit is
// started: Qt ends the process when it cannot open its display.

#include <string>

namespace mervox::platform::qt {

enum class DisplayKind { kNone, kX11, kWayland };

// The session's display settings ($DISPLAY, $WAYLAND_DISPLAY, $XDG_RUNTIME_DIR).
struct DisplayEnvironment {
  std::string display;
  std::string wayland_display;
  std::string runtime_dir;
  static DisplayEnvironment FromProcess();
};

// The display that answers a connection now: X11 first (Qt's xcb platform
// is always there), then Wayland.
DisplayKind ReachableDisplay(const DisplayEnvironment& environment);

}  // namespace mervox::platform::qt
