#pragma once

// UTF-8 <-> UTF-16 at the Win32 calls, error texts, and the command-line
// quoting that CommandLineToArgvW (and the C runtime) undo.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/status.h"

namespace mervox::platform::windows {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// Bytes in code page `code_page` (936 is GBK) as UTF-8.
std::string ToUtf8(std::string_view bytes, unsigned code_page);

// The system's text for a Win32 error code, without the trailing line end.
std::string ErrorText(DWORD code);
// The error code that a Win32 error stands for (the Windows side of
// platform/system_error.h).
ErrorCode Win32Code(DWORD code);
// `what`, a colon and the system's text for `code`, with its code.
Error Win32Error(const std::string& what, DWORD code);

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring QuoteArgument(std::wstring_view argument);
// The whole command line for `argv`.
std::wstring CommandLine(const std::vector<std::string>& argv);

// A handle with one owner.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The null device, inheritable, for a child's standard streams.
Handle OpenNullDevice(DWORD access);

// A program path as CreateProcessW wants it: a relative path resolves
// against `cwd`, not against the service's own working folder.
std::wstring ProgramPath(const std::string& program, const std::wstring& cwd);

}  // namespace mervox::platform::windows
