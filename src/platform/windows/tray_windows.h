#pragma once

// The pieces of the Windows tray that tests look at from outside.

#include <windows.h>

#include <string>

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

// The context menu: `diagnostics_entry` (command kDiagnosticsCommand), then
// `exit_entry` (command kExitCommand).
HMENU BuildTrayMenu(const std::string& diagnostics_entry, const std::string& exit_entry);

}  // namespace mervox::platform::windows
