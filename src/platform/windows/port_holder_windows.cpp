// The owner of a TCP listener from the IPv4 table with process ids, then that
// process's image name.

#include <winsock2.h>
// after winsock2.h
#include <iphlpapi.h>
#include <windows.h>

#include <filesystem>
#include <vector>

#include "platform/port_holder.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace {

std::string ImageName(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH * 2];
  DWORD size = static_cast<DWORD>(std::size(path));
  std::string name;
  if (::QueryFullProcessImageNameW(process, 0, path, &size)) {
    name = windows::Narrow(std::filesystem::path(std::wstring(path, size)).filename().wstring());
  }
  ::CloseHandle(process);
  return name;
}

}  // namespace

std::string ListenerHolder(std::uint16_t port) {
  std::vector<unsigned char> buffer(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    ULONG size = static_cast<ULONG>(buffer.size());
    const DWORD result =
        ::GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size + 1024);
      continue;
    }
    if (result != NO_ERROR) return {};
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
      // No owner the system will name (Wine gives 0 for a process outside it).
      if (row.dwOwningPid == 0) return {};
      const std::string name = ImageName(row.dwOwningPid);
      return (name.empty() ? std::string("a process") : name) + " (pid " + std::to_string(row.dwOwningPid) + ")";
    }
    return {};
  }
  return {};
}

}  // namespace mervox::platform
