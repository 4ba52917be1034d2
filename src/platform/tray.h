#pragma once

#include <filesystem>
#include <functional>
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
  std::string diagnostics_entry;  // the menu entry that runs `on_diagnostics`
  std::string exit_entry;         // the last menu entry; it makes RunMainLoop return
  // Runs on the main thread when the diagnostics entry is chosen.
  std::function<void()> on_diagnostics;
  // The desktop session ends (log-off, shut-down): runs on the main thread,
  // and must end what the program runs before it returns, since the system
  // may end the process any time after. The process then exits with code 0.
  std::function<void()> on_session_end;
};

// The program's notification-area icon. Made and used on the main thread,
// whose RunMainLoop delivers its events. The icon leaves the notification
// area when the object goes.
class Tray {
 public:
  virtual ~Tray() = default;
  // Shows a new state of the program: `tool_tip` from now on (also what a
  // left click's balloon says), and `balloon` at once when it is not empty.
  // From any thread; the change is made on the main thread.
  virtual void ShowState(const std::string& tool_tip, const std::string& balloon) = 0;
};

// Builds the tray step by step (window, image, icon, tool tip, menu, shown,
// start balloon). A step that fails prints its error line on `console` and
// the build goes on. Null when this system has no tray (yet) or the icon
// itself could not be made; the program then serves without one.
std::unique_ptr<Tray> ShowTray(const TraySettings& settings, Console& console);

}  // namespace mervox::platform
