#include "platform/program_folder.h"

#include <windows.h>

#include <string>

namespace mervox::platform {

void EnterProgramFolder() {
  // The path may be longer than MAX_PATH; grow the buffer until it fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return;
    path.resize(path.size() * 2);
  }
  const std::wstring::size_type slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return;
  path.resize(slash == 2 && path[1] == L':' ? slash + 1 : slash);  // "C:\" keeps its separator
  ::SetCurrentDirectoryW(path.c_str());
}

}  // namespace mervox::platform
