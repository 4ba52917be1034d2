#pragma once

// The pieces of the Windows tray that tests look at from outside.

#include <windows.h>

#include "platform/tray.h"

namespace mervox::platform::windows {

// The class of the hidden window that owns the icon.
inline constexpr wchar_t kTrayWindowClass[] = L"MervoxServiceTray";
// The message through which the shell reports mouse events on the icon.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;
// The message through which another thread hands the window a new state.
inline constexpr UINT kTrayStateMessage = WM_APP + 2;
inline constexpr UINT kExitCommand = 1001;
inline constexpr UINT kDiagnosticsCommand = 1002;
// The name of the application icon among the program file's resources.
inline constexpr wchar_t kIconResource[] = L"ICON";

// The context menu: the diagnostics entry (command kDiagnosticsCommand), then
// the exit entry (command kExitCommand).
HMENU BuildTrayMenu(const TraySettings& settings);

}  // namespace mervox::platform::windows
