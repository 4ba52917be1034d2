#pragma once

#include <cstdint>
#include <vector>

#include "util/status.h"

namespace mervox::platform {

// One IP address of one of the host's network interfaces.
struct InterfaceAddress {
  // 4 bytes for IPv4, 16 for IPv6, in network order.
  std::vector<std::uint8_t> address;
  // Whether the system gave the address together with its network mask.
  bool has_mask = false;
};

// The IP addresses of the host's interfaces, in the order the system lists
// them. Other kinds of interface entry (link-layer ones) are left out.
Result<std::vector<InterfaceAddress>> ListInterfaceAddresses();

}  // namespace mervox::platform
