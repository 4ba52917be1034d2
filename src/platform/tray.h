#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "util/console.h"

namespace mervox::platform {

// What the notification-area icon shows (UTF-8 texts).
struct TraySettings {
  std::filesystem::path icon_file;  // the icon image, "icon.ico" in the installation folder
  std::string tool_tip;
  std::string balloon_title;
  std::string start_balloon;  // shown once, with the system's information icon
  std::string click_balloon;  // shown on each left click, with the icon's own image
  std::string exit_entry;     // the one menu entry; it makes RunMainLoop return
};

// The program's notification-area icon. Made and used on the main thread,
// whose RunMainLoop delivers its events. The icon leaves the notification
// area when the object goes.
class Tray {
 public:
  virtual ~Tray() = default;
};

// Builds the tray step by step (window, image, icon, tool tip, menu, shown,
// start balloon). A step that fails prints its error line on `console` and
// the build goes on. Null when this system has no tray (yet) or the icon
// itself could not be made; the program then serves without one.
std::unique_ptr<Tray> ShowTray(const TraySettings& settings, Console& console);

}  // namespace mervox::platform
