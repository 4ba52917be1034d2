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

// The path the system gives an open handle: for a link opened as itself,
// the link's own; "" when it gives none.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether `path`, opened as the reparse point itself, is itself: its final
// path is its folder's and its own name. Wine opens a Unix link as its
// target, and removing it there removes the target (an empty folder, a
// file) instead.
bool OpensAsItself(const std::wstring& path) {
  const std::filesystem::path name(path);
  Handle folder(::CreateFileW(name.parent_path().c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  Handle self(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder || !self) return true;  // nothing to tell by; the removal says what it finds
  const std::wstring folder_final = FinalPath(folder.get()), own = FinalPath(self.get());
  return folder_final.empty() || own.empty() || SamePath(own, folder_final + L"\\" + name.filename().wstring());
}

Status NotRemovableAsLink(const std::wstring& path) {
  return Error{ErrorCode::kAccessDenied,
               "cannot remove " + windows::Narrow(path) + ": a link that this system cannot remove as a link"};
}

// A junction or a symbolic link, removed as the link: RemoveDirectoryW takes
// a folder link itself away, whatever its target holds.
Status RemoveLink(const std::wstring& path, DWORD attributes) {
  if (!OpensAsItself(path)) return NotRemovableAsLink(path);
  const BOOL removed = IsFolder(attributes) ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  if (!removed && !IsGone(::GetLastError())) return Failed(path, ::GetLastError());
  return Status::Ok();
}

// A file in the folder whose final path is `folder_final`. Opened as the
// reparse point itself, a file link shows as one, and its final path is its
// own; a handle whose final path is another file's is a link that this
// system does not show as one (Wine's view of a Unix link), which is left
// alone, since deleting it would delete its target.
Status RemoveFile(const std::wstring& path, const std::wstring& name, const std::wstring& folder_final) {
  Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    if (IsGone(::GetLastError())) return Status::Ok();
    return Failed(path, ::GetLastError());
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) && IsLink(tag.FileAttributes)) {
    file.reset();
    return RemoveLink(path, tag.FileAttributes);
  }
  const std::wstring final_path = FinalPath(file.get());
  file.reset();
  if (!final_path.empty() && !folder_final.empty() && !SamePath(final_path, folder_final + L"\\" + name)) {
    return NotRemovableAsLink(path);
  }
  if (!::DeleteFileW(path.c_str()) && !IsGone(::GetLastError())) return Failed(path, ::GetLastError());
  return Status::Ok();
}

Status RemoveEntry(const std::wstring& path, DWORD attributes) {
  if (IsLink(attributes)) return RemoveLink(path, attributes);
  if (!IsFolder(attributes)) {
    // The folder's own final path, to tell its files from links.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    Handle folder(::CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return RemoveFile(path, std::filesystem::path(path).filename().wstring(), folder ? FinalPath(folder.get()) : L"");
  }
  // The folder is held open without delete sharing while it is emptied, so
  // that it cannot be renamed or replaced by a junction meanwhile; opened as
  // the reparse point itself, a folder that became a link shows it.
  Handle folder(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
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

  const std::wstring folder_final = FinalPath(folder.get());
  struct Entry {
    std::wstring name;
    DWORD attributes;
  };
  std::vector<Entry> entries;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return Failed(path, ::GetLastError());
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back({name, found.dwFileAttributes});
  } while (::FindNextFileW(search, &found));
  const DWORD end = ::GetLastError();
  ::FindClose(search);
  if (end != ERROR_NO_MORE_FILES) return Failed(path, end);
  for (const Entry& entry : entries) {
    const std::wstring child = path + L"\\" + entry.name;
    Status removed = IsFolder(entry.attributes) || IsLink(entry.attributes)
                         ? RemoveEntry(child, entry.attributes)
                         : RemoveFile(child, entry.name, folder_final);
    if (!removed.ok()) return removed;
  }
  // Let go first (RemoveDirectoryW would meet the handle's own sharing). A
  // link put in the folder's place in that moment is removed as the link.
  folder.reset();
  if (!::RemoveDirectoryW(path.c_str()) && !IsGone(::GetLastError())) return Failed(path, ::GetLastError());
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
  if (attributes != INVALID_FILE_ATTRIBUTES && IsLink(attributes)) {
    if (Status removed = RemoveLink(target, attributes); !removed.ok()) {
      ::DeleteFileW(temp.c_str());
      return WithContext("cannot write " + PathText(path), removed);
    }
    if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return Status::Ok();
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && IsFolder(attributes)) {
    ::DeleteFileW(temp.c_str());
    return Error{ErrorCode::kIoError, "cannot write " + PathText(path) + ": Is a directory"};
  }
  return fail(error);
}

}  // namespace mervox::platform
