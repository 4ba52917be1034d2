#include <gtest/gtest.h>

#include <thread>

#include "robot/commands.h"
#include "robot/robot_address.h"
#include "robot/robot_fixture.h"
#include "robot/timing.h"

namespace mervox::robot {
namespace {

using namespace std::chrono_literals;
using testing::RobotLinkFixture;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string kHeartbeatLine = "GET /?method=heartbeat&&text=\"iRemoter http update robot info\" HTTP/1.1";

TEST(ConnectRobotTest, UsesTheAddressAndSendsTheInformationText) {
  RobotLinkFixture f;
  f.robot.Reply(200, "{\"Name\":\"ipal\"}");
  ConnectRobot(f.link, "127.0.0.1");
  EXPECT_EQ(f.robot.RequestLines(), Lines{kHeartbeatLine});
  EXPECT_EQ(f.state.BotIP(), "127.0.0.1");
  EXPECT_EQ(f.state.BotInfoStr(), "{\"Name\":\"ipal\"}");
  EXPECT_EQ(f.page->Messages(), Lines{"{\"Name\":\"ipal\"}"});
}

TEST(ConnectRobotTest, EmptyValueAsksTheDefaultAddressButLeavesNoAddressInUse) {
  RobotLinkFixture f;  // the default address is the stand-in's 127.0.0.1
  f.robot.Reply(200, "info");
  ConnectRobot(f.link, "");
  EXPECT_EQ(f.robot.RequestLines(), Lines{kHeartbeatLine});
  EXPECT_EQ(f.state.BotIP(), "");
  EXPECT_EQ(f.state.BotInfoStr(), "info");

  // Later commands have no host to go to.
  Heartbeat(f.link);
  HeadTurnLeft(f.link, "5");
  EXPECT_EQ(f.robot.Requests().size(), 1u);
  EXPECT_EQ(f.page->Messages(), (Lines{"info", "error"}));
}

TEST(ConnectRobotTest, AnErrorStatusBodyIsTheInformationText) {
  RobotLinkFixture f;
  f.robot.Reply(404, "x");
  ConnectRobot(f.link, "127.0.0.1");
  EXPECT_EQ(f.state.BotInfoStr(), "x");
  EXPECT_EQ(f.page->Messages(), Lines{"x"});
}

TEST(ConnectRobotTest, WhereNothingAnswersTheAddressChangesButTheInformationStays) {
  RobotLinkFixture f;
  f.robot.Reply(200, "first");
  ConnectRobot(f.link, "127.0.0.1");
  ConnectRobot(f.link, "127.0.0.2");  // same port, nothing listens there
  EXPECT_EQ(f.state.BotIP(), "127.0.0.2");
  EXPECT_EQ(f.state.BotInfoStr(), "first");
  EXPECT_EQ(f.page->Messages(), (Lines{"first", "error"}));
}

TEST(ConnectRobotTest, AValueWithAControlCharacterIsAFailedRequest) {
  RobotLinkFixture f;
  f.UseStandIn();
  ConnectRobot(f.link, "127.0.0.1\n");
  EXPECT_EQ(f.state.BotIP(), "127.0.0.1");  // not stored
  EXPECT_TRUE(f.robot.Requests().empty());
  EXPECT_EQ(f.page->Messages(), Lines{"error"});
}

TEST(RobotAddressTest, OnlyAHostIsAnAddress) {
  struct Case {
    std::string address;
    bool host;
  };
  const Case cases[] = {
      {"192.168.1.100", true},
      {"127.0.0.1", true},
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

// An address with a port, path or query would make the service fetch some
// other resource and hand its body to the page.
TEST(ConnectRobotTest, AnAddressThatIsNoHostIsAFailedRequestAndNotStored) {
  RobotLinkFixture f;
  f.UseStandIn();
  f.robot.Reply(200, "secret");
  const std::string port = std::to_string(f.robot.port());
  const std::vector<std::string> values = {"127.0.0.1:" + port + "/admin/secret?", "127.0.0.1:" + port,
                                          "127.0.0.1/x?", "user@127.0.0.1", "127.0.0.1 "};
  for (const std::string& value : values) {
    ConnectRobot(f.link, value);
    DisconnectRobot(f.link, value);
  }
  EXPECT_EQ(f.page->Messages(), Lines(10, "error"));
  EXPECT_TRUE(f.robot.Requests().empty());
  EXPECT_EQ(f.state.BotIP(), "127.0.0.1");
  EXPECT_EQ(f.state.BotInfoStr(), "");
}

TEST(DisconnectRobotTest, ForgetsTheInformationButKeepsTheAddress) {
  RobotLinkFixture f;
  f.robot.Reply(200, "info");
  ConnectRobot(f.link, "127.0.0.1");
  DisconnectRobot(f.link, "127.0.0.1");
  EXPECT_EQ(f.state.BotInfoStr(), "");
  EXPECT_EQ(f.state.BotIP(), "127.0.0.1");
  RobotInfo(f.link);
  EXPECT_EQ(f.page->Messages(), (Lines{"info", "success", ""}));

  BothWristRotate(f.link, "9");  // motions still go to the last connected address
  EXPECT_EQ(f.robot.RequestLines().size(), 4u);
}

TEST(DisconnectRobotTest, EmptyValueAsksTheDefaultAddress) {
  RobotLinkFixture f;
  DisconnectRobot(f.link, "");
  EXPECT_EQ(f.robot.RequestLines(), Lines{kHeartbeatLine});
  EXPECT_EQ(f.state.BotIP(), "");
  EXPECT_EQ(f.page->Messages(), Lines{"success"});
}

TEST(DisconnectRobotTest, FailureKeepsTheInformation) {
  RobotLinkFixture f;
  f.robot.Reply(200, "info");
  ConnectRobot(f.link, "127.0.0.1");
  DisconnectRobot(f.link, "127.0.0.2");
  EXPECT_EQ(f.state.BotInfoStr(), "info");
  EXPECT_EQ(f.state.BotIP(), "127.0.0.1");
  EXPECT_EQ(f.page->Messages(), (Lines{"info", "error"}));
}

TEST(HeartbeatTest, RefreshesTheInformationAndKeepsItOnFailure) {
  RobotLinkFixture f;
  f.UseStandIn();
  f.robot.Reply(200, "beat 1");
  Heartbeat(f.link);
  f.robot.ReplyRaw("");  // the robot hangs up without an answer
  Heartbeat(f.link);
  EXPECT_EQ(f.robot.RequestLines(), (Lines{kHeartbeatLine, kHeartbeatLine}));
  EXPECT_EQ(f.state.BotInfoStr(), "beat 1");
  EXPECT_EQ(f.page->Messages(), (Lines{"beat 1", "error"}));
}

TEST(HeartbeatTest, WithoutAnAddressNothingIsSent) {
  RobotLinkFixture f;
  Heartbeat(f.link);
  EXPECT_TRUE(f.robot.Requests().empty());
  EXPECT_EQ(f.page->Messages(), Lines{"error"});
}

TEST(HeartbeatTest, ADeadRobotIsGivenUpAtTheExchangeLimit) {
  RobotLinkFixture f([](RobotSettings& s) { s.limits.exchange = 300ms; });
  f.UseStandIn();
  f.robot.ReplyNever();
  Heartbeat(f.link);
  EXPECT_EQ(f.page->Messages(), Lines{"error"});
}

TEST(RobotInfoTest, BeforeAnyConnectSendsOneEmptyMessage) {
  RobotLinkFixture f;
  RobotInfo(f.link);
  EXPECT_EQ(f.page->Messages(), Lines{""});
}

TEST(RobotCommandsTest, WithNoPageTheStateStillChanges) {
  RobotLinkFixture f;
  f.connections.Take(pages::Page::kRobot);
  f.robot.Reply(200, "info");
  ConnectRobot(f.link, "127.0.0.1");
  RobotInfo(f.link);
  EXPECT_EQ(f.state.BotIP(), "127.0.0.1");
  EXPECT_EQ(f.state.BotInfoStr(), "info");
  DisconnectRobot(f.link, "127.0.0.1");
  EXPECT_EQ(f.state.BotInfoStr(), "");
  EXPECT_TRUE(f.page->Messages().empty());
}

TEST(MotionCommandsTest, AFailedRequestStopsNeitherTheNextRequestNorThePause) {
  RobotLinkFixture f([](RobotSettings& s) { s.pause = 300ms; });
  f.UseStandIn();
  f.robot.ReplyRaw("");
  HeadNod(f.link);
  const auto finished = Clock::now();
  EXPECT_EQ(f.robot.RequestLines(), (Lines{"GET /?method=remoteControl&&param=\"headForward\" HTTP/1.1",
                                           "GET /?method=remoteControl&&param=\"headBack\" HTTP/1.1"}));
  testing::ExpectPacing(f.robot.Requests(), finished, {1, 0}, 300ms, 300ms);
  EXPECT_TRUE(f.page->Messages().empty());
}

TEST(MotionCommandsTest, AValueWithAControlCharacterIsNotSentButThePauseIsTaken) {
  RobotLinkFixture f([](RobotSettings& s) { s.pause = 300ms; });
  f.UseStandIn();
  const auto start = Clock::now();
  BothArmRise(f.link, "1\r\n2");
  EXPECT_GE(Clock::now() - start, 295ms);
  Speak(f.link, "after");
  EXPECT_EQ(f.robot.RequestLines(), Lines{"GET /?method=startSpeak&&text=\"after\" HTTP/1.1"});
}

TEST(MotionCommandsTest, WithoutAnAddressNothingIsSent) {
  RobotLinkFixture f([](RobotSettings& s) { s.pause = 10ms; });
  WheelForward(f.link, "3");
  HeadShake(f.link);
  EXPECT_TRUE(f.robot.Requests().empty());
}

// A head-shake against a silent robot: the service's stop ends the request
// in flight and the pauses, instead of waiting out every request's limit.
TEST(MotionCommandsTest, TheServicesStopEndsAMotionAgainstASilentRobot) {
  RobotLinkFixture f([](RobotSettings& s) {
    s.limits = HttpLimits{10s, 10s};
    s.pause = 1s;
  });
  f.UseStandIn();
  f.robot.ReplyNever();
  const auto start = Clock::now();
  std::thread stopper([&] {
    while (f.robot.Requests().empty() && Clock::now() - start < 5s) std::this_thread::sleep_for(5ms);
    f.state.Shutdown();
  });
  HeadShake(f.link);
  stopper.join();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(f.robot.Requests().size(), 1u);
}

// The real pacing of the robot's motions, one second a pause.
struct PacingCase {
  std::string name;
  void (*run)(RobotLink&);
  std::vector<int> pauses;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class RealPacingTest : public ::testing::TestWithParam<PacingCase> {};

TEST_P(RealPacingTest, PausesOneSecondWhereTheMotionNeedsIt) {
  RobotLinkFixture f([](RobotSettings& s) { s.pause = RobotSettings{}.pause; });
  ASSERT_EQ(f.state.settings().pause, 1s);
  f.UseStandIn();
  GetParam().run(f.link);
  testing::ExpectPacing(f.robot.Requests(), Clock::now(), GetParam().pauses, 1s, 500ms);
}

INSTANTIATE_TEST_SUITE_P(
    Motions, RealPacingTest,
    ::testing::Values(PacingCase{"HeadNod", HeadNod, {1, 0}}, PacingCase{"HeadShake", HeadShake, {1, 1, 1, 0}},
                      PacingCase{"BothWristRotate", [](RobotLink& l) { BothWristRotate(l, "1"); }, {0, 0}},
                      PacingCase{"BothArmRise", [](RobotLink& l) { BothArmRise(l, "1"); }, {0, 1}}),
    [](const ::testing::TestParamInfo<PacingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mervox::robot
