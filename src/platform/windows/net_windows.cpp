#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <iphlpapi.h>

#include <cstring>
#include <string>

#include "platform/net.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

Result<std::vector<InterfaceAddress>> ListInterfaceAddresses() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls; a few tries are enough.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result == ERROR_NO_DATA) return std::vector<InterfaceAddress>{};
  if (result != NO_ERROR) return windows::Win32Error("interface addresses", result);

  std::vector<InterfaceAddress> addresses;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* raw = unicast->Address.lpSockaddr;
      if (raw == nullptr || raw->sa_family != AF_INET) continue;
      sockaddr_in v4;
      std::memcpy(&v4, raw, sizeof v4);
      InterfaceAddress address;
      address.address.resize(4);
      std::memcpy(address.address.data(), &v4.sin_addr, 4);
      address.has_mask = true;  // every unicast entry carries its prefix length
      addresses.push_back(std::move(address));
    }
  }
  return addresses;
}

}  // namespace mervox::platform
