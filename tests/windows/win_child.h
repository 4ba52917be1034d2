#pragma once

// Runs a Windows program for the tests: standard output and error to a file,
// its exit awaited with a limit, ended at the end of the test.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/windows/win_text.h"
#include "support/temp_dir.h"

namespace mervox::testing {

// What the code page receives, decoded: standard base64, stopping at the fill.
inline std::string Base64Decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const std::size_t v = kAlphabet.find(c);
    if (v == std::string::npos) break;  // '=' fill
    // Old high bits may shift out of the word, since only the low count bits are still needed.
    // "TWE=" gives 19, then 19*64+22 = 1238 with count 12; 1238 >> 4 is 77, 'M', and the 4 bits
    // left over begin the 'a'.
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

class WinChild {
 public:
  WinChild(const std::wstring& command_line, const std::filesystem::path& cwd, const std::filesystem::path& output)
      : output_(output) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The child gets this handle by inheritance, and the sharing flags let Output() open the file
    // while it is being written. CREATE_ALWAYS drops text from an earlier run.
    HANDLE file = CreateFileW(output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = file;
    startup.hStdError = file;
    // CreateProcessW may write into its command line, so it needs a mutable copy.
    std::wstring line = command_line;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.wstring().c_str(), &startup,
                       &info)) {
      process_ = info.hProcess;
      CloseHandle(info.hThread);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  ~WinChild() {
    if (process_ == nullptr) return;
    if (!WaitExit(std::chrono::milliseconds(0))) {
      TerminateProcess(process_, 99);
      // Termination is asynchronous; waiting lets the child's file handles close first.
      WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
  }

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return GetProcessId(process_); }

  // Empty when the limit passes first; the handle stays open, so it can be asked again.
  std::optional<DWORD> WaitExit(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

  std::string Output() const {
    std::ifstream in(output_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look catches text that came during the final sleep, or when the limit is zero.
    return Output().find(text) != std::string::npos;
  }

 private:
  std::filesystem::path output_;
  HANDLE process_ = nullptr;
};

// A file in the Linux build or source tree, as Wine names it (drive Z:).
inline std::filesystem::path HostPath(const std::string& linux_path) {
  // "/tmp/a.txt" becomes "Z:\tmp\a.txt".
  std::string path = "Z:" + linux_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return std::filesystem::path(platform::windows::Widen(path));
}

}  // namespace mervox::testing
