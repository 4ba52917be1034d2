#pragma once

// The robot tests' own network. The robot is never this machine, so the
// stand-in robot lives on a machine of its own: a test binary that links
// test_network.cpp moves itself, before its first test, into a network
// namespace of its own (this machine, for the tests: loopback and
// kServiceAddress), joined by a veth pair to a second namespace, the robot's
// side, which holds the two robot addresses below (all from the range kept
// for documentation, which no network routes). Nothing sent there leaves
// the two. The binary also gets a mount namespace of its own whose
// /etc/resolv.conf names the name server 127.0.0.1 (see
// slow_name_server.h), so that no name look-up leaves either. It needs root;
// without it every test of the binary is skipped, with the reason.

#include <cstdint>

#include "robot/stand_in_robot.h"

namespace mervox::testing {

// This machine's own address on the veth pair.
inline constexpr char kServiceAddress[] = "192.0.2.1";
// Where the stand-in robot listens, on the robot's side.
inline constexpr char kRobotAddress[] = "192.0.2.10";
// An address of the robot's side where nothing listens: connections are refused.
inline constexpr char kNoRobotAddress[] = "192.0.2.11";

// The robot's side's network namespace, an open descriptor (-1 when the
// test network could not be made), for InNetworkNamespace.
int RobotSide();

// The stand-in robot at kRobotAddress, on the robot's side.
class RobotOnItsSide : public StandInRobot {
 public:
  explicit RobotOnItsSide(std::uint16_t port = 0) : StandInRobot(kRobotAddress, port, RobotSide()) {}
};

}  // namespace mervox::testing
