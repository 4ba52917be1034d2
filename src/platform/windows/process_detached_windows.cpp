#include <windows.h>

#include <cwctype>
#include <filesystem>

#include "platform/process.h"
#include "platform/windows/child_startup.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace {

// The bare name in the folders of PATH only: never the working folder,
// which CreateProcessW would search first.
std::wstring FindOnPath(const std::wstring& name) {
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
  wchar_t found[MAX_PATH * 4];
  const DWORD n = ::SearchPathW(path.c_str(), name.c_str(), nullptr, MAX_PATH * 4, found, nullptr);
  if (n == 0 || n >= MAX_PATH * 4) return {};
  return std::wstring(found, n);
}

bool IsBatchFile(const std::wstring& program) {
  std::wstring ext = std::filesystem::path(program).extension().wstring();
  for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  return ext == L".bat" || ext == L".cmd";
}

}  // namespace

Status StartDetached(const std::vector<std::string>& argv, const std::filesystem::path& cwd, bool search_path) {
  if (argv.empty()) return Error{ErrorCode::kInvalidArgument, "no program given"};
  const std::wstring dir = cwd.wstring();
  const bool bare = argv[0].find_first_of("\\/:") == std::string::npos;
  std::wstring program;
  if (search_path && bare) {
    program = FindOnPath(windows::Widen(argv[0]));
    if (program.empty()) return Error{ErrorCode::kNotFound, "exec: \"" + argv[0] + "\": executable file not found in %PATH%"};
  } else {
    program = windows::ProgramPath(argv[0], dir);
  }

  std::wstring command_line = windows::CommandLine(argv);
  std::wstring application = program;
  if (IsBatchFile(program)) {
    // The interpreter itself always starts, so a missing batch file would
    // never be reported: it is looked for first.
    if (::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
      return windows::Win32Error("cannot start " + argv[0], ::GetLastError());
    }
    // A batch file runs in the command interpreter; /s keeps the quoted line whole.
    std::vector<std::string> with_path = argv;
    with_path[0] = windows::Narrow(program);
    wchar_t system_dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system_dir, MAX_PATH);
    application = std::wstring(system_dir, n) + L"\\cmd.exe";
    command_line = L"cmd.exe /d /s /c \"" + windows::CommandLine(with_path) + L"\"";
  }

  windows::Handle null_in = windows::OpenNullDevice(GENERIC_READ);
  windows::Handle null_out = windows::OpenNullDevice(GENERIC_WRITE);
  if (!null_in || !null_out) return windows::Win32Error("cannot open NUL", ::GetLastError());

  // Only the two null handles are inherited, never the service's sockets.
  windows::ChildStartup startup(null_in.get(), null_out.get(), null_out.get(), SW_SHOWNORMAL);
  if (Status prepared = startup.Prepare(); !prepared.ok()) {
    return WithContext("cannot start " + argv[0], prepared);
  }

  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP,
                                        nullptr, dir.empty() ? nullptr : dir.c_str(), startup.get(), &info);
  const DWORD error = ::GetLastError();
  if (!started) return windows::Win32Error("fork/exec " + argv[0], error);
  // Not waited for: the program outlives the service.
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return Status::Ok();
}

}  // namespace mervox::platform
