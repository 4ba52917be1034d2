#pragma once

#include <boost/asio/ip/address.hpp>
#include <string_view>
#include <vector>

#include "platform/net.h"

namespace mervox::robot {

// Whether a page's robot address is a host and nothing else: an IPv4 address
// or a DNS name. The request adds the port and the path itself, so a port,
// path, query, fragment, user info, space or control character would let a
// page make the service fetch some other resource and hand it the body.
bool IsRobotHost(std::string_view address);

// Whether a robot request may go to `address`: the robot is another machine
// on the classroom's network, so this machine (loopback, unspecified) and
// groups (multicast, broadcast) are refused, in IPv4-mapped form too.
// Otherwise a page could make the service fetch a local server's answer and
// hand it the body.
bool IsRobotAddress(const boost::asio::ip::address& address);

// Whether `address` is assigned to one of this machine's interfaces
// (`interfaces`, as the system lists them), in IPv4-mapped form too: the
// robot is never this machine, whatever address of it a page names.
bool IsInterfaceAddress(const boost::asio::ip::address& address,
                        const std::vector<platform::InterfaceAddress>& interfaces);

}  // namespace mervox::robot
