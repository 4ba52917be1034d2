#pragma once

// The robot tests' own network. Robot requests never go to this machine, so
// the stand-in robot needs an ordinary address: a test binary that links
// test_network.cpp moves itself, before its first test, into a network
// namespace of its own whose loopback device also carries the two addresses
// below (from the range kept for documentation, which no network routes).
// Nothing sent there leaves the namespace. It needs root; without it every
// test of the binary is skipped, with the reason.

namespace mervox::testing {

// Where the stand-in robot listens.
inline constexpr char kRobotAddress[] = "192.0.2.10";
// An address of the namespace where nothing listens: connections are refused.
inline constexpr char kNoRobotAddress[] = "192.0.2.11";

}  // namespace mervox::testing
