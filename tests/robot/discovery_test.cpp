#include <gtest/gtest.h>

#include "robot/discovery.h"
#include "robot/dispatch.h"
#include "robot/robot_fixture.h"
#include "robot/udp_listener.h"

namespace mervox::robot {
namespace {

using namespace std::chrono_literals;
using platform::InterfaceAddress;
using testing::RobotLinkFixture;
using testing::UdpListener;
using Clock = std::chrono::steady_clock;

InterfaceAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, bool has_mask = true) {
  return InterfaceAddress{{a, b, c, d}, has_mask};
}

// An IPv6 entry whose last four bytes are `tail`, after `prefix` (ten zero
// bytes and two FF bytes make it an IPv4-mapped address).
InterfaceAddress V6(std::vector<std::uint8_t> prefix, std::vector<std::uint8_t> tail) {
  prefix.resize(12, 0);
  prefix.insert(prefix.end(), tail.begin(), tail.end());
  return InterfaceAddress{prefix, true};
}
InterfaceAddress Mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, {a, b, c, d});
}

struct ChoiceCase {
  std::string name;
  std::vector<InterfaceAddress> interfaces;
  std::string chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChooseLocalAddressTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseLocalAddressTest, TakesTheFirstWantedIpv4EntryInTheSystemsOrder) {
  EXPECT_EQ(ChooseLocalAddress(GetParam().interfaces), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, ChooseLocalAddressTest,
    ::testing::Values(
        ChoiceCase{"SkipsLoopbackAndOthers", {V4(127, 0, 0, 1), V4(169, 254, 3, 4), V4(192, 168, 0, 23)}, "192.168.0.23"},
        ChoiceCase{"NoneWanted", {V4(10, 0, 0, 5)}, ""},
        ChoiceCase{"NoInterfaces", {}, ""},
        ChoiceCase{"FirstEntryWinsNotFirstTest", {V4(172, 20, 1, 9), V4(192, 168, 1, 2)}, "172.20.1.9"},
        ChoiceCase{"TenTenNeedsItsDot", {V4(10, 1, 0, 10), V4(10, 10, 3, 4)}, "10.10.3.4"},
        ChoiceCase{"SubstringAnywhere172", {V4(172, 16, 0, 1), V4(172, 200, 1, 1)}, "172.200.1.1"},
        ChoiceCase{"SubstringAnywhere10", {V4(10, 1, 2, 3), V4(110, 10, 3, 4)}, "110.10.3.4"},
        ChoiceCase{"SubstringAcrossBytes", {V4(192, 10, 10, 1)}, "192.10.10.1"},
        ChoiceCase{"LoopbackEvenWhenItMatches", {V4(127, 192, 168, 1), V4(10, 10, 0, 7)}, "10.10.0.7"},
        ChoiceCase{"EntryWithoutMaskSkipped", {V4(192, 168, 1, 5, false), V4(192, 168, 1, 6)}, "192.168.1.6"},
        ChoiceCase{"MappedIpv6CountsAsIpv4", {Mapped(127, 0, 0, 1), Mapped(192, 168, 5, 6)}, "192.168.5.6"},
        ChoiceCase{"OtherIpv6Skipped",
                   {V6({0xFE, 0x80}, {192, 168, 1, 1}), V6({}, {192, 168, 1, 1}), V6({}, {0, 0, 0, 1})},
                   ""},
        ChoiceCase{"OddLengthSkipped", {InterfaceAddress{{192, 168, 1}, true}, V4(192, 168, 9, 9)}, "192.168.9.9"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST(AnnouncementTest, IsTheFixed74ByteText) {
  ASSERT_EQ(kAnnouncement.size(), 74u);
  EXPECT_EQ(kAnnouncement.substr(0, 3), "\xE8\xBF\x99");
  EXPECT_EQ(kAnnouncement.substr(63), "find device");
  EXPECT_NE(kAnnouncement.find(" IRemoter "), std::string_view::npos);
}

IpalInfo KnownRobot() {
  IpalInfo info;
  info.IP = "10.10.0.9";
  return info;
}

struct DiscoveryFixture {
  explicit DiscoveryFixture(std::chrono::milliseconds interval, int bound)
      : link([&](RobotSettings& s) {
          s.discovery.port = listener.port();
          s.discovery.interval = interval;
          s.discovery.max_announcements = bound;
        }) {}
  UdpListener listener;
  RobotLinkFixture link;
};

// The count, the content and the sender of the announcements; their spacing
// is the benchmarks' business, not a test's.
TEST(UDPBroadcastTest, AnnouncesUntilTheBoundFromTheGivenAddress) {
  DiscoveryFixture f(200ms, 3);
  UDPBroadcast(f.link.link, "127.0.0.1");

  // The listener's thread may take the last datagram a moment later.
  EXPECT_TRUE(f.listener.WaitForDatagrams(3, 5s));
  const std::vector<UdpListener::Datagram> datagrams = f.listener.Datagrams();
  ASSERT_EQ(datagrams.size(), 3u);
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    EXPECT_EQ(datagrams[i].bytes, kAnnouncement);
    EXPECT_EQ(datagrams[i].from.address().to_string(), "127.0.0.1");
    EXPECT_NE(datagrams[i].from.port(), 0);
    // One socket sends them all, one after the other.
    EXPECT_EQ(datagrams[i].from.port(), datagrams[0].from.port());
    if (i > 0) EXPECT_GE(datagrams[i].at, datagrams[i - 1].at);
  }
  EXPECT_TRUE(f.link.console.Lines().empty());
}

TEST(UDPBroadcastTest, SendsNothingWhenTheRobotIsAlreadyKnown) {
  DiscoveryFixture f(100ms, 3);
  f.link.state.SetBotInfo(KnownRobot());
  f.link.state.SetBotInfoStr("info");
  UDPBroadcast(f.link.link, "127.0.0.1");

  // The listener does hear an announcement once the robot is unknown again.
  f.link.state.SetBotInfoStr("");
  DiscoveryFixture once(100ms, 1);
  UDPBroadcast(once.link.link, "127.0.0.1");
  EXPECT_EQ(once.listener.Datagrams().size(), 1u);
  EXPECT_TRUE(f.listener.Datagrams().empty());
}

TEST(UDPBroadcastTest, StopsOnceTheRobotBecomesKnown) {
  DiscoveryFixture f(100ms, 100);
  std::thread robot_found([&] {
    f.listener.WaitForDatagrams(1, 5s);
    f.link.state.SetBotInfo(KnownRobot());
    f.link.state.SetBotInfoStr("info");
  });
  const auto start = Clock::now();
  UDPBroadcast(f.link.link, "");
  const auto took = Clock::now() - start;
  robot_found.join();
  EXPECT_GE(f.listener.Datagrams().size(), 1u);
  EXPECT_LE(f.listener.Datagrams().size(), 5u);
  EXPECT_LT(took, 5s);
}

TEST(UDPBroadcastTest, ShutdownEndsTheScan) {
  DiscoveryFixture f(10s, 5);
  std::thread shutdown([&] {
    f.listener.WaitForDatagrams(1, 5s);
    f.link.state.Shutdown();
  });
  const auto start = Clock::now();
  UDPBroadcast(f.link.link, "127.0.0.1");
  shutdown.join();
  EXPECT_LT(Clock::now() - start, 8s);
  EXPECT_EQ(f.listener.Datagrams().size(), 1u);
}

TEST(UDPBroadcastTest, ASocketThatCannotBeSetUpGivesOneErrorLine) {
  for (const char* local : {"not-an-address", "256.1.1.1", "::1"}) {
    DiscoveryFixture f(100ms, 2);
    UDPBroadcast(f.link.link, local);
    const std::vector<std::string> lines = f.link.console.Lines();
    ASSERT_EQ(lines.size(), 1u) << local;
    EXPECT_EQ(lines[0].back(), '\n');
    EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1) << "one line";
    EXPECT_TRUE(f.listener.Datagrams().empty());
  }
}

TEST(ScanRobotTest, AnnouncesThenSendsTheInformationText) {
  DiscoveryFixture f(100ms, 3);
  f.link.state.SetBotInfoStr("known robot");
  const auto start = Clock::now();
  ASSERT_TRUE(RunBotAction(f.link.link, BotAction{"scan-robot", "ignored"}));
  EXPECT_GE(Clock::now() - start, 295ms);
  // The listener's thread may take the last datagram a moment later.
  EXPECT_TRUE(f.listener.WaitForDatagrams(3, 5s));
  EXPECT_EQ(f.listener.Datagrams().size(), 3u);
  EXPECT_EQ(f.link.page->Messages(), std::vector<std::string>{"known robot"});
}

TEST(ScanRobotTest, AnswersAtOnceWhenTheSocketCannotBeSetUp) {
  RobotLinkFixture f([](RobotSettings& s) {
    s.discovery.destination = "not-an-address";
    s.discovery.interval = 10s;
  });
  const auto start = Clock::now();
  ScanRobot(f.link);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(f.page->Messages(), std::vector<std::string>{""});
  EXPECT_EQ(f.console.Lines().size(), 1u);
}

}  // namespace
}  // namespace mervox::robot
