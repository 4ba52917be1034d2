/*
 * Converts text between UTF-8, used by the callers, and the UTF-16 that Windows calls take, and
 * builds on that to make command lines, program paths and error values. A command line is widened
 * and quoted one argument at a time. An error value joins a portable code with the system's own
 * message, which passes back through the UTF-16 to UTF-8 conversion.
 */
#include "platform/windows/win_text.h"

#include <filesystem>

namespace mervox::platform::windows {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures and the second fills. Because the length is passed in, no
  // terminator is needed or counted: the two bytes of "é" give n = 1.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string ToUtf8(std::string_view bytes, unsigned code_page) {
  if (bytes.empty()) return {};
  const int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // The code page is the caller's choice; one the system does not know gives 0 here and so an
  // empty result.
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return Narrow(wide);
}

std::string ErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores its own allocation in `buffer`, which LocalFree must
  // release. IGNORE_INSERTS leaves placeholders such as %1 alone, as there are no arguments for
  // them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = Narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages end in a full stop and line break; without them the text can sit inside a
  // longer sentence.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

// Quotes by the rules of CommandLineToArgvW, where backslashes are special only before a quote. So
// a"b becomes "a\"b", and an empty argument becomes "" instead of vanishing from the line.
std::wstring QuoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring out = L"\"";
  // Length of the current run of backslashes, held back until the next character shows whether to
  // double it.
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so that it stays one.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring CommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line.push_back(L' ');
    line += QuoteArgument(Widen(arg));
  }
  return line;
}

Handle OpenNullDevice(DWORD access) {
  // TRUE makes the handle inheritable, so a child process can be given it.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));
}

std::wstring ProgramPath(const std::string& program, const std::wstring& cwd) {
  std::filesystem::path path(Widen(program));
  // Joined before normalising, so ..\x.exe with cwd C:\a\b gives C:\a\x.exe. This works on the
  // text alone and does not check that the file exists.
  if (path.is_relative() && !cwd.empty()) path = std::filesystem::path(cwd) / path;
  return path.lexically_normal().wstring();
}

ErrorCode Win32Code(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
      return ErrorCode::kNotFound;
    case ERROR_ACCESS_DENIED:
      return ErrorCode::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return ErrorCode::kBusy;
    case WAIT_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
      return ErrorCode::kTimedOut;
    case ERROR_OPERATION_ABORTED:
    case ERROR_CANCELLED:
      return ErrorCode::kCancelled;
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEV_NOT_EXIST:
      return ErrorCode::kDeviceLost;
    case ERROR_INVALID_HANDLE:
      return ErrorCode::kClosed;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_TOO_MANY_OPEN_FILES:
      return ErrorCode::kResourceExhausted;
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_EXE_FORMAT:
      return ErrorCode::kInvalidArgument;
    default:
      return ErrorCode::kIoError;
  }
}

Error Win32Error(const std::string& what, DWORD code) { return Error{Win32Code(code), what + ": " + ErrorText(code)}; }

}  // namespace mervox::platform::windows
