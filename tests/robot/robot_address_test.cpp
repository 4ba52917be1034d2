#include <gtest/gtest.h>

#include "robot/robot_address.h"

namespace mervox::robot {
namespace {

TEST(RobotAddressTest, OnlyAHostIsAnAddress) {
  struct Case {
    std::string address;
    bool host;
  };
  const Case cases[] = {
      {"192.168.1.100", true},
      {"127.0.0.1", true},  // a host; where it leads is checked once it is looked up
      {"ipal.local", true},
      {"robot", true},
      {"my-robot_2.lan", true},
      {"a.b.", false},
      {"", false},
      {".", false},
      {"a..b", false},
      {".a", false},
      {std::string(64, 'a'), false},
      {std::string(63, 'a'), true},
      {"127.0.0.1:9998", false},
      {"127.0.0.1/admin", false},
      {"127.0.0.1?x", false},
      {"127.0.0.1#x", false},
      {"user@127.0.0.1", false},
      {"127.0.0.1 ", false},
      {"127.0.0.1\n", false},
      {std::string("127.0.0.1\0", 10), false},
      {"[::1]", false},
      {"::1", false},
      {"%31%32%37.0.0.1", false},
      {"r\xc3\xb6" "bot", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRobotHost(c.address), c.host) << c.address;
}

TEST(RobotAddressTest, ThisMachineAndGroupsAreNoRobotsAddress) {
  struct Case {
    std::string address;
    bool robot;
  };
  const Case cases[] = {
      {"192.168.1.100", true},
      {"10.10.0.9", true},
      {"192.0.2.10", true},
      {"1.2.3.4", true},
      {"126.255.255.255", true},
      {"128.0.0.1", true},
      {"223.255.255.255", true},
      {"240.0.0.1", true},
      {"255.255.255.254", true},
      {"192.168.1.255", true},  // a subnet's broadcast cannot be told from a host without the mask
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"255.255.255.255", false},
      {"fe80::1", true},
      {"2001:db8::5", true},
      {"::ffff:192.168.1.100", true},
      {"::1", false},
      {"::", false},
      {"ff02::1", false},
      {"ff05::1:3", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:0.0.0.0", false},
      {"::ffff:224.0.0.251", false},
      {"::ffff:255.255.255.255", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRobotAddress(boost::asio::ip::make_address(c.address)), c.robot) << c.address;
  }
}

TEST(RobotAddressTest, AnAddressOfAnInterfaceIsThisMachine) {
  const std::vector<platform::InterfaceAddress> interfaces = {
      {{192, 168, 1, 23}, true},
      {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55}, true},
      {{10, 0, 0}, true},  // no address at all: matches nothing
  };
  struct Case {
    const char* address;
    bool own;
  };
  const Case cases[] = {
      {"192.168.1.23", true},
      {"::ffff:192.168.1.23", true},
      {"fe80::211:22ff:fe33:4455", true},
      {"192.168.1.24", false},
      {"10.0.0.0", false},
      {"fe80::211:22ff:fe33:4456", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInterfaceAddress(boost::asio::ip::make_address(c.address), interfaces), c.own) << c.address;
  }
  EXPECT_FALSE(IsInterfaceAddress(boost::asio::ip::make_address("192.168.1.23"), {}));
}

}  // namespace
}  // namespace mervox::robot
