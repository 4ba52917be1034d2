#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shellapi.h>

#include "platform/process.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

Status OpenWithDesktop(const std::string& target) {
  const std::wstring wide = windows::Widen(target);
  // ShellExecute may need COM on this thread (a handler can be a shell
  // extension); a thread that has it already keeps its own.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL opened = ::ShellExecuteExW(&info);
  const DWORD error = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!opened) return windows::Win32Error("cannot open " + target, error);
  return {};
}

}  // namespace mervox::platform
