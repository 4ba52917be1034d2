#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"
#include "robot/robot_link.h"

namespace mervox::robot {

// The announcement that the robot's phone remote control broadcasts when it
// comes online (74 bytes of UTF-8, no terminator).
extern const std::string_view kAnnouncement;

// The address to announce from: the first IPv4 entry, in the system's order,
// that is not loopback and whose dotted text holds "192.168", "10.10." or
// "172.20"; empty when there is none. IPv4-mapped IPv6 entries count as IPv4.
std::string ChooseLocalAddress(const std::vector<platform::InterfaceAddress>& interfaces);

// ChooseLocalAddress over this host's interfaces; empty when they cannot be had.
std::string GetIP();

// Announces the service from `local_address` (any address when empty), once
// per interval, up to the announcement bound. When the socket cannot be set up, one line goes to standard error
// and nothing is sent.
void UDPBroadcast(RobotLink& link, std::string_view local_address);

// Announces the service, then sends the information text to the page.
void ScanRobot(RobotLink& link);

}  // namespace mervox::robot
