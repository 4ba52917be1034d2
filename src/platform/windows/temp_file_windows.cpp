/*
 * Writes a string to a newly created file in the system's temporary folder and returns its path,
 * trying up to 100 names before giving up; after success the file stays, and removing it is left
 * to the caller.
 */
#include <windows.h>

#include <string>

#include "platform/temp_file.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

Result<std::filesystem::path> WriteNewTempFile(std::string_view prefix, std::string_view suffix,
                                               const std::string& contents) {
  wchar_t folder_text[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder_text);
  if (length == 0 || length > MAX_PATH) return windows::Win32Error("no temporary folder", ::GetLastError());
  const std::filesystem::path folder(folder_text);
  // The user's own temporary folder; CREATE_NEW still never takes a file
  // that is already there.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // The attempt number keeps names apart within one call even when the tick count has not moved:
    // prefix "fw" and suffix ".hex" at tick 5000 give fw5000-0.hex, then fw5000-1.hex.
    const std::wstring name = windows::Widen(std::string(prefix)) + std::to_wstring(::GetTickCount64()) + L"-" +
                              std::to_wstring(attempt) + windows::Widen(std::string(suffix));
    const std::filesystem::path path = folder / name;
    windows::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                       nullptr));
    if (!file) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return windows::Win32Error("cannot make a file in " + windows::Narrow(folder.native()), ::GetLastError());
    }
    DWORD written = 0;
    if (!contents.empty() && (!::WriteFile(file.get(), contents.data(), static_cast<DWORD>(contents.size()), &written,
                                           nullptr) ||
                              written != contents.size())) {
      // Saved first, since closing and deleting can change the thread's last error.
      const DWORD error = ::GetLastError();
      // The file was opened without sharing, so it cannot be deleted while this handle is open.
      file = windows::Handle();
      ::DeleteFileW(path.c_str());
      return windows::Win32Error("cannot write " + windows::Narrow(path.native()), error);
    }
    return path;
  }
  return Error{ErrorCode::kIoError, "cannot make a file in " + windows::Narrow(folder.native())};
}

}  // namespace mervox::platform
