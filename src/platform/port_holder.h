#pragma once

#include <cstdint>
#include <string>

namespace mervox::platform {

// The process that listens on TCP `port` of the IPv4 loopback or any
// address, as "NAME (pid N)", or empty when the system does not tell
// (another user's process, a listener in another namespace, an old system).
std::string ListenerHolder(std::uint16_t port);

}  // namespace mervox::platform
