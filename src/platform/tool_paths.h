#pragma once

// Every path that differs between Windows and POSIX lives here, so that the
// rest of the service is written once. On POSIX a Windows path "a\b" becomes
// "a/b" and programs lose their ".exe".

#include <array>
#include <string_view>

namespace mervox::platform {

#ifdef _WIN32
inline constexpr char kSep = '\\';
inline constexpr std::string_view kExe = ".exe";
// Chrome, tried in this order; the last one is a bare name looked up along PATH.
inline constexpr std::array<std::string_view, 3> kChromeCandidates = {
    "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
    "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
    "C:\\Users\\Administrator\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
};
inline constexpr std::string_view kChromeOnPath = "chrome.exe";
inline constexpr std::string_view kDriverInstaller = "drivers\\install.bat";
inline constexpr std::string_view kComTool = "tools\\com.exe";
inline constexpr std::string_view kServiceImageName = "MervoxService.exe";
#else
inline constexpr char kSep = '/';
inline constexpr std::string_view kExe = "";
// Google Chrome only: the platform asks for it, and tests must never start a
// real browser by accident.
inline constexpr std::array<std::string_view, 3> kChromeCandidates = {
    "/opt/google/chrome/chrome",
    "/usr/bin/google-chrome-stable",
    "/usr/bin/google-chrome",
};
inline constexpr std::string_view kChromeOnPath = "google-chrome";
inline constexpr std::string_view kDriverInstaller = "drivers/install.sh";
inline constexpr std::string_view kComTool = "tools/com";
inline constexpr std::string_view kServiceImageName = "MervoxService";
#endif

}  // namespace mervox::platform
