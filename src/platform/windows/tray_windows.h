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
inline constexpr UINT kExitCommand = 1001;

// The context menu: one entry, `exit_entry`, with command kExitCommand.
HMENU BuildTrayMenu(const std::string& exit_entry);

}  // namespace mervox::platform::windows
