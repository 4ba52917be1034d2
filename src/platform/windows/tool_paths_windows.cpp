#include "platform/tool_paths.h"

#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <algorithm>
#include <string>

namespace mervox::platform {

namespace {

bool IsAscii(const std::wstring& text) {
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}

std::filesystem::path LocalAppData() {
  // The variable first, as Explorer sets it for the user's programs.
  const wchar_t* variable = _wgetenv(L"LOCALAPPDATA");
  if (variable != nullptr && *variable != L'\0') return variable;
  PWSTR known = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) folder = known;
  ::CoTaskMemFree(known);
  return folder;
}

}  // namespace

std::filesystem::path UserFilesFolder(const std::filesystem::path& workdir) {
  const std::filesystem::path local = LocalAppData();
  // Without a profile folder (never for a signed-in user) the installation
  // folder, read-only to students: their compile fails with a console line
  // rather than write somewhere shared.
  return local.empty() ? workdir : local / L"Mervox";
}

std::filesystem::path ToolPath(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (IsAscii(text)) return path;
  const DWORD size = ::GetShortPathNameW(text.c_str(), nullptr, 0);
  if (size == 0) return path;
  std::wstring short_form(size, L'\0');
  const DWORD length = ::GetShortPathNameW(text.c_str(), short_form.data(), size);
  if (length == 0 || length >= size) return path;
  short_form.resize(length);
  return IsAscii(short_form) ? std::filesystem::path(short_form) : path;
}

}  // namespace mervox::platform
