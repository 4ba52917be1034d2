#include <windows.h>
// after windows.h
#include <tlhelp32.h>
// The 8-bit entries, whatever UNICODE says: the name rule reads names in the
// system's code page, decoded from GBK.
#undef PROCESSENTRY32
#undef Process32First
#undef Process32Next

#include <cstring>

#include "platform/process_list.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace {
constexpr unsigned kGbk = 936;
}

std::vector<std::string> ProcessImageNames() {
  std::vector<std::string> names;
  windows::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return names;
  // The 8-bit entries: image names come in the system's code page, which the
  // platform's name rule reads as GBK.
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32First(snapshot.get(), &entry); more; more = ::Process32Next(snapshot.get(), &entry)) {
    const std::string_view raw(entry.szExeFile, ::strnlen(entry.szExeFile, sizeof entry.szExeFile));
    names.push_back(windows::ToUtf8(raw, kGbk));
    entry = PROCESSENTRY32{};
    entry.dwSize = sizeof entry;
  }
  return names;
}

}  // namespace mervox::platform
