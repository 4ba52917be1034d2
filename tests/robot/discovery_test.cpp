/*
 * Runs the robot scan with a local UDP listener as the destination and checks what arrives there,
 * what the page is told and what the console prints. UDPBroadcast blocks its caller until the
 * configured number of announcements is sent, the service shuts down or the socket cannot be set
 * up. ScanRobot adds the page's answer, the known information text, once the scan is over.
 * Datagrams are collected on the listener's thread, so tests wait for them before counting.
 */
#include <gtest/gtest.h>

#include "robot/discovery.h"
#include "robot/dispatch.h"
#include "robot/robot_fixture.h"
#include "robot/udp_listener.h"

namespace mervox::robot {
namespace {

using namespace std::chrono_literals;
using testing::RobotLinkFixture;
using testing::UdpListener;
using Clock = std::chrono::steady_clock;

// The listener must stay declared before the link: members are built in that order, and the link's
// settings read the listener's port.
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
    if (i > 0) {
      EXPECT_GE(datagrams[i].at, datagrams[i - 1].at);
    }
  }
  EXPECT_TRUE(f.link.console.Lines().empty());
}

TEST(UDPBroadcastTest, ShutdownEndsTheScan) {
  DiscoveryFixture f(10s, 5);
  // Stops the service after the first datagram, when the scan is waiting out its 10 s interval.
  // Returning within 8 s shows that the wait itself was interrupted.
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
  // The first two are no addresses at all. "::1" is a valid one, but IPv6.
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
  // Three announcements at 100 ms make 300 ms only if the interval is also waited after the last
  // one; two gaps would be 200 ms. The bound leaves 5 ms for timer rounding.
  EXPECT_GE(Clock::now() - start, 295ms);
  // The listener's thread may take the last datagram a moment later.
  EXPECT_TRUE(f.listener.WaitForDatagrams(3, 5s));
  EXPECT_EQ(f.listener.Datagrams().size(), 3u);
  EXPECT_EQ(f.link.page->Messages(), std::vector<std::string>{"known robot"});
}

TEST(ScanRobotTest, AnswersAtOnceWhenTheSocketCannotBeSetUp) {
  RobotLinkFixture f([](RobotSettings& s) {
    s.discovery.destination = "not-an-address";
    // Longer than the 5 s bound below, so waiting even one interval would fail the test.
    s.discovery.interval = 10s;
  });
  const auto start = Clock::now();
  ScanRobot(f.link);
  EXPECT_LT(Clock::now() - start, 5s);
  // No information text was set, so the answer is empty, but it is still sent.
  EXPECT_EQ(f.page->Messages(), std::vector<std::string>{""});
  EXPECT_EQ(f.console.Lines().size(), 1u);
}

}  // namespace
}  // namespace mervox::robot
