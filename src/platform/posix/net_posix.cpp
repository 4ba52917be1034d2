#include "platform/net.h"
#include "platform/system_error.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mervox::platform {

namespace {

template <std::size_t N>
std::vector<std::uint8_t> Bytes(const unsigned char (&raw)[N]) {
  return std::vector<std::uint8_t>(raw, raw + N);
}

}  // namespace

Result<std::vector<InterfaceAddress>> ListInterfaceAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return ErrnoError("interface addresses", errno);
  }
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    InterfaceAddress address;
    if (entry->ifa_addr->sa_family == AF_INET) {
      sockaddr_in v4;
      std::memcpy(&v4, entry->ifa_addr, sizeof v4);
      unsigned char raw[4];
      std::memcpy(raw, &v4.sin_addr, sizeof raw);
      address.address = Bytes(raw);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 v6;
      std::memcpy(&v6, entry->ifa_addr, sizeof v6);
      address.address = Bytes(v6.sin6_addr.s6_addr);
    } else {
      continue;
    }
    address.has_mask = entry->ifa_netmask != nullptr;
    addresses.push_back(std::move(address));
  }
  freeifaddrs(list);
  return addresses;
}

}  // namespace mervox::platform
