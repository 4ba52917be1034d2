#pragma once

// How the paths of the service differ between Windows and POSIX: the
// browsers', the helpers' and the serial ports', and the rule that turns the
// toolchain's paths (written once, in Windows form, in toolchain/layout.h)
// into this system's: on POSIX "a\b" becomes "a/b" and programs lose their
// ".exe".

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
// Then the signed-in user's own Chrome, under %LOCALAPPDATA%: Chrome's default
// install for users without administrator rights.
inline constexpr std::string_view kPerUserChrome = "Google\\Chrome\\Application\\chrome.exe";
inline constexpr std::string_view kChromeOnPath = "chrome.exe";
inline constexpr std::string_view kDriverInstaller = "drivers\\install.bat";
inline constexpr std::string_view kComTool = "tools\\com.exe";
inline constexpr std::string_view kSystemName = "Windows";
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
inline constexpr std::string_view kSystemName = "Linux";
// Serial port names (COM3) are links in this folder to the real devices
// (ports/COM3 -> /dev/ttyACM0): the POSIX twin of the Windows device namespace.
inline constexpr std::string_view kSerialPortsDir = "ports";
#endif

// The Chrome candidates in the order they are tried, before the bare name.
inline std::vector<std::string> ChromeCandidates() {
  std::vector<std::string> candidates(kChromeCandidates.begin(), kChromeCandidates.end());
#ifdef _WIN32
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local != nullptr && *local != L'\0') {
    const std::u8string path = (std::filesystem::path(local) / std::filesystem::path(kPerUserChrome)).u8string();
    candidates.emplace_back(path.begin(), path.end());
  }
#endif
  return candidates;
}

// A path as UTF-8 text, the form of every tool argument and console line.
// path::string() is UTF-8 with libstdc++ but the ANSI code page with other
// Windows libraries, where a folder named in Chinese would lose its name.
inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The folder that holds what the service writes for the signed-in user: the
// sketch, the build folder and its cache, the micro:bit script, laid out as
// in the installation folder (arduino\project\project.ino,
// arduino\project\build, arduino\project\build-cache, firmware\mbpy.py).
// Nothing there is shared with another user, so no student can delete,
// replace or take over what another one's compile needs, and the
// installation stays read-only. On Windows it is %LOCALAPPDATA%\Mervox (each
// profile's own); on POSIX the working folder, which the launcher made for
// the user (~/.local/share/mervox/MervoxService).
#ifdef _WIN32
std::filesystem::path UserFilesFolder(const std::filesystem::path& workdir);
#else
inline std::filesystem::path UserFilesFolder(const std::filesystem::path& workdir) { return workdir; }
#endif

// A path as a tool is handed it (an argument, its working folder). Many
// tools read their arguments in the system's ANSI code page, where a name in
// Chinese becomes "?" under a Western one; so on Windows a path with
// characters outside ASCII becomes its short 8.3 form, which names the same
// existing file in ASCII, where the volume keeps one. Otherwise, and on
// POSIX, the path as it is.
#ifdef _WIN32
std::filesystem::path ToolPath(const std::filesystem::path& path);
#else
inline std::filesystem::path ToolPath(const std::filesystem::path& path) { return path; }
#endif
inline std::string ToolPathText(const std::filesystem::path& path) { return PathText(ToolPath(path)); }

// Browsers to try, as bare names along PATH, when Chrome does not start;
// after them the desktop's default browser is asked.
inline std::vector<std::string> BrowserFallbacks() {
#ifdef _WIN32
  return {};  // the default browser (Edge on a stock PC)
#else
  return {"chromium", "chromium-browser"};
#endif
}

// The build and flash tools' paths are written once, in their Windows form
// (arduino\hardware, ..\Python38\python.exe); these give the form that
// the platform's tools expect.
inline std::string NativePath(std::string_view windows_path) {
  std::string path(windows_path);
  for (char& c : path) {
    if (c == '\\') c = kSep;
  }
  return path;
}

// A program's path: NativePath, and on POSIX without the ".exe".
inline std::string NativeProgram(std::string_view windows_program) {
  std::string path = NativePath(windows_program);
  constexpr std::string_view kWindowsExe = ".exe";
  if (kExe != kWindowsExe && path.ends_with(kWindowsExe)) path.resize(path.size() - kWindowsExe.size());
  return path;
}

}  // namespace mervox::platform
