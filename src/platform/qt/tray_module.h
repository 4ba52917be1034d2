#pragma once

// The entry points of the Qt tray module. Qt and the libraries it pulls in
// (about 10 ms of loading and 11 MB of mapped pages) are loaded only on a
// desktop, where the tray is shown; a program with no display never maps
// them.

#include "platform/qt/display.h"
#include "platform/tray.h"
#include "util/console.h"

namespace mervox::platform::qt {

// The module's file, next to the executable.
inline constexpr char kTrayModuleFile[] = "MervoxTray.so";

// Shows the tray on `display` (never kNone): see ShowTray. Null when no
// icon could be made.
using ShowTrayEntry = Tray* (*)(const TraySettings& settings, Console& console, DisplayKind display);
inline constexpr char kShowTrayEntry[] = "MervoxShowQtTray";

// Runs Qt's event loop: see posix::RunGuiLoop.
using RunGuiLoopEntry = bool (*)();
inline constexpr char kRunGuiLoopEntry[] = "MervoxRunQtLoop";

}  // namespace mervox::platform::qt
