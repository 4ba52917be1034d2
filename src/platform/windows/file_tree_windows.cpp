#include "platform/file_tree.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/tool_paths.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace {

using windows::Handle;

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsGone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

Status Failed(const std::wstring& path, DWORD error) {
  return windows::Win32Error("cannot remove " + windows::Narrow(path), error);
}

// A junction or a symbolic link, removed as the link: RemoveDirectoryW takes
// a folder link itself away, whatever its target holds.
Status RemoveLink(const std::wstring& path, DWORD attributes) {
  const BOOL removed = IsFolder(attributes) ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  if (!removed && !IsGone(::GetLastError())) return Failed(path, ::GetLastError());
  return Status::Ok();
}

Status RemoveEntry(const std::wstring& path, DWORD attributes) {
  if (IsLink(attributes)) return RemoveLink(path, attributes);
  if (!IsFolder(attributes)) {
    if (!::DeleteFileW(path.c_str()) && !IsGone(::GetLastError())) return Failed(path, ::GetLastError());
    return Status::Ok();
  }
  // The folder is held open without delete sharing while it is emptied, so
  // that it cannot be renamed or replaced by a junction meanwhile; opened as
  // the reparse point itself, a folder that became a link shows it.
  Handle folder(::CreateFileW(path.c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) {
    if (IsGone(::GetLastError())) return Status::Ok();
    return Failed(path, ::GetLastError());
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return Failed(path, ::GetLastError());
  }
  if (IsLink(tag.FileAttributes) || !IsFolder(tag.FileAttributes)) {
    folder.reset();
    return IsLink(tag.FileAttributes) ? RemoveLink(path, tag.FileAttributes) : RemoveEntry(path, tag.FileAttributes);
  }

  struct Entry {
    std::wstring path;
    DWORD attributes;
  };
  std::vector<Entry> entries;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return Failed(path, ::GetLastError());
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back({path + L"\\" + name, found.dwFileAttributes});
  } while (::FindNextFileW(search, &found));
  const DWORD end = ::GetLastError();
  ::FindClose(search);
  if (end != ERROR_NO_MORE_FILES) return Failed(path, end);
  for (const Entry& entry : entries) {
    if (Status removed = RemoveEntry(entry.path, entry.attributes); !removed.ok()) return removed;
  }
  // Through the handle that holds it: a second open for deleting would meet
  // the handle's own sharing.
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!::SetFileInformationByHandle(folder.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
    return Failed(path, ::GetLastError());
  }
  return Status::Ok();
}

std::wstring Unique() {
  static std::atomic<unsigned> counter{0};
  return std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L"-" +
         std::to_wstring(::GetTickCount64());
}

}  // namespace

Status RemoveTree(const std::filesystem::path& given) {
  const std::filesystem::path path = given.has_filename() ? given : given.parent_path();
  const std::wstring text = path.wstring();
  const DWORD attributes = ::GetFileAttributesW(text.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (IsGone(::GetLastError())) return Status::Ok();
    return Failed(text, ::GetLastError());
  }
  return RemoveEntry(text, attributes);
}

Status ReplaceFileContent(const std::filesystem::path& path, std::string_view bytes) {
  const std::wstring target = path.wstring();
  // Beside the file, so that the move is a rename; the name ends in neither
  // .ino nor .py, so no tool takes it for a source.
  const std::wstring temp = target + L"." + Unique() + L".tmp";
  auto fail = [&](DWORD error) {
    ::DeleteFileW(temp.c_str());
    return windows::Win32Error("cannot write " + PathText(path), error);
  };
  {
    // CREATE_NEW never opens what is there, a link included.
    Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return windows::Win32Error("cannot write " + PathText(path), ::GetLastError());
    std::size_t written = 0;
    while (written < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
      DWORD n = 0;
      if (!::WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr) || n == 0) {
        const DWORD error = ::GetLastError();
        file.reset();
        return fail(error);
      }
      written += n;
    }
  }
  // The move replaces a file or a file link at `target` itself. A folder
  // link there makes it fail: that link is removed and the move tried again;
  // a real folder stays.
  if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return Status::Ok();
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && IsLink(attributes) && RemoveLink(target, attributes).ok() &&
      ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Status::Ok();
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && IsFolder(attributes)) {
    ::DeleteFileW(temp.c_str());
    return Error{ErrorCode::kIoError, "cannot write " + PathText(path) + ": Is a directory"};
  }
  return fail(error);
}

}  // namespace mervox::platform
