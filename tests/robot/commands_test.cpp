/*
 * Drives the connect, disconnect, heartbeat, info and motion commands against a test robot and
 * checks three things after them: the request lines the robot received, the address and
 * information text kept in the shared state, and the messages the page got. Commands run
 * synchronously on the test's thread, so results can be read as soon as a call returns. Answering
 * commands report failure to the page as "error", while motions stay silent and keep their pauses.
 * A test that needs an address without connecting first calls UseStandIn.
 */
#include <gtest/gtest.h>

#include <thread>

#include "robot/dispatch.h"
#include "robot/info_commands.h"
#include "robot/robot_fixture.h"
#include "robot/timing.h"

namespace mervox::robot {
namespace {

using namespace std::chrono_literals;
using testing::kNoRobotAddress;
using testing::kRobotAddress;
using testing::RobotLinkFixture;
using testing::StandInRobot;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The quotes, the spaces and the double && go out unescaped, so the comparison is with the raw
// request line.
const std::string kHeartbeatLine = "GET /?method=heartbeat&&text=\"iRemoter http update robot info\" HTTP/1.1";

// Runs a motion or expression command as the page's message would.
void Motion(RobotLink& link, const std::string& word, const std::string& value = "") {
  // ASSERT_TRUE returns from this helper, not from the calling test, which goes on after a failure
  // here. It also requires the helper to return void.
  ASSERT_TRUE(RunBotAction(link, BotAction{word, value})) << word;
}

TEST(ConnectRobotTest, UsesTheAddressAndSendsTheInformationText) {
  RobotLinkFixture f;
  f.robot.Reply(200, "{\"Name\":\"ipal\"}");
  ConnectRobot(f.link, kRobotAddress);
  EXPECT_EQ(f.robot.RequestLines(), Lines{kHeartbeatLine});
  EXPECT_EQ(f.state.BotIP(), kRobotAddress);
  EXPECT_EQ(f.state.BotInfoStr(), "{\"Name\":\"ipal\"}");
  EXPECT_EQ(f.page->Messages(), Lines{"{\"Name\":\"ipal\"}"});
}

// An empty value is asked at the default address but stored as it is, so the connect succeeds and
// still leaves BotIP empty.
TEST(ConnectRobotTest, EmptyValueAsksTheDefaultAddressButLeavesNoAddressInUse) {
  RobotLinkFixture f;  // the default address is the stand-in's
  f.robot.Reply(200, "info");
  ConnectRobot(f.link, "");
  EXPECT_EQ(f.robot.RequestLines(), Lines{kHeartbeatLine});
  EXPECT_EQ(f.state.BotIP(), "");
  EXPECT_EQ(f.state.BotInfoStr(), "info");

  // Later commands have no host to go to.
  Heartbeat(f.link);
  Motion(f.link, "head-turn-left", "5");
  // The one request is the connect's own. The "error" below comes from Heartbeat, as the motion
  // reports nothing to the page.
  EXPECT_EQ(f.robot.Requests().size(), 1u);
  EXPECT_EQ(f.page->Messages(), (Lines{"info", "error"}));
}

TEST(ConnectRobotTest, AnErrorStatusBodyIsTheInformationText) {
  RobotLinkFixture f;
  f.robot.Reply(404, "x");
  ConnectRobot(f.link, kRobotAddress);
  EXPECT_EQ(f.state.BotInfoStr(), "x");
  EXPECT_EQ(f.page->Messages(), Lines{"x"});
}

// The address is stored although the request fails, so a later heartbeat would go to the new
// address while the state still holds the old robot's text.
TEST(ConnectRobotTest, WhereNothingAnswersTheAddressChangesButTheInformationStays) {
  RobotLinkFixture f;
  f.robot.Reply(200, "first");
  ConnectRobot(f.link, kRobotAddress);
  ConnectRobot(f.link, kNoRobotAddress);  // same port, nothing listens there
  EXPECT_EQ(f.state.BotIP(), kNoRobotAddress);
  EXPECT_EQ(f.state.BotInfoStr(), "first");
  EXPECT_EQ(f.page->Messages(), (Lines{"first", "error"}));
}

TEST(ConnectRobotTest, AValueWithAControlCharacterIsAFailedRequest) {
  RobotLinkFixture f;
  f.UseStandIn();
  ConnectRobot(f.link, std::string(kRobotAddress) + "\n");
  // UseStandIn had put this address in use. Finding it unchanged shows that a refused value is not
  // stored, unlike a well-formed address where nothing answers.
  EXPECT_EQ(f.state.BotIP(), kRobotAddress);  // not stored
  EXPECT_TRUE(f.robot.Requests().empty());
  EXPECT_EQ(f.page->Messages(), Lines{"error"});
}

// An address with a port, path or query would make the service fetch some
// other resource and hand its body to the page.
TEST(ConnectRobotTest, AnAddressThatIsNoHostIsAFailedRequestAndNotStored) {
  RobotLinkFixture f;
  f.UseStandIn();
  f.robot.Reply(200, "secret");
  const std::string port = std::to_string(f.robot.port());
  const std::string robot = kRobotAddress;
  const std::vector<std::string> values = {robot + ":" + port + "/admin/secret?", robot + ":" + port, robot + "/x?",
                                          "user@" + robot, robot + " "};
  for (const std::string& value : values) {
    ConnectRobot(f.link, value);
    DisconnectRobot(f.link, value);
  }
  // Five values, each given to connect and to disconnect, make ten errors.
  EXPECT_EQ(f.page->Messages(), Lines(10, "error"));
  EXPECT_TRUE(f.robot.Requests().empty());
  EXPECT_EQ(f.state.BotIP(), kRobotAddress);
  EXPECT_EQ(f.state.BotInfoStr(), "");
}

// The robot is another machine: an address of this machine or of a group,
// written as such or named, would make the service ask a local server (a
// developer's own on the robot's port) and hand the page its answer.
TEST(ConnectRobotTest, AnAddressOfThisMachineOrAGroupIsAFailedRequestAndNotStored) {
  RobotLinkFixture f;
  f.UseStandIn();
  f.robot.Reply(200, "robot");
  // Listens on loopback at the robot's own port, so a request that slipped past the check would be
  // recorded here instead of merely failing to connect.
  StandInRobot local_server("127.0.0.1", f.robot.port());
  local_server.Reply(200, "local secret");
  // Written forms that the name lookup turns into 127.0.0.1 count too.
  const std::vector<std::string> values = {"127.0.0.1", "127.0.0.2", "localhost", "127.1", "2130706433",
                                          "0x7f.1",    "0.0.0.0",   "0",         "224.0.0.1", "255.255.255.255"};
  // Disconnect is tried with the same values because it also sends a request to the address it is
  // given.
  for (const std::string& value : values) {
    ConnectRobot(f.link, value);
    DisconnectRobot(f.link, value);
  }
  EXPECT_EQ(f.page->Messages(), Lines(2 * values.size(), "error"));
  EXPECT_TRUE(local_server.Requests().empty());
  EXPECT_TRUE(f.robot.Requests().empty());
  EXPECT_EQ(f.state.BotIP(), kRobotAddress);
  EXPECT_EQ(f.state.BotInfoStr(), "");
}

// The check is made on every request, so an address in use that now names
// this machine is not asked either.
TEST(HeartbeatTest, AnAddressInUseOfThisMachineIsNotAsked) {
  RobotLinkFixture f;
  StandInRobot local_server("127.0.0.1", f.robot.port());
  // Sets the address directly, without ConnectRobot, which would refuse this name. That leaves the
  // check made at request time as the one under test.
  f.state.SetBotIP("localhost");
  Heartbeat(f.link);
  Motion(f.link, "both-wrist-rotate", "1");
  EXPECT_TRUE(local_server.Requests().empty());
  // One error for two commands: the heartbeat reports its refusal, the motion does not.
  EXPECT_EQ(f.page->Messages(), Lines{"error"});
}

TEST(ConnectRobotTest, ADefaultAddressOfThisMachineIsNotAskedAndTheEmptyValueNotStored) {
  RobotLinkFixture f([](RobotSettings& s) { s.default_address = "127.0.0.1"; });
  // Puts an address in use first. Without it BotIP would be empty from the start, and storing the
  // empty value could not be noticed.
  f.UseStandIn();
  StandInRobot local_server("127.0.0.1", f.robot.port());
  ConnectRobot(f.link, "");
  DisconnectRobot(f.link, "");
  EXPECT_TRUE(local_server.Requests().empty());
  EXPECT_EQ(f.state.BotIP(), kRobotAddress);
  EXPECT_EQ(f.page->Messages(), (Lines{"error", "error"}));
}

TEST(DisconnectRobotTest, ForgetsTheInformationButKeepsTheAddress) {
  RobotLinkFixture f;
  f.robot.Reply(200, "info");
  ConnectRobot(f.link, kRobotAddress);
  DisconnectRobot(f.link, kRobotAddress);
  EXPECT_EQ(f.state.BotInfoStr(), "");
  EXPECT_EQ(f.state.BotIP(), kRobotAddress);
  RobotInfo(f.link);
  // The last, empty message is RobotInfo's answer after the text was cleared.
  EXPECT_EQ(f.page->Messages(), (Lines{"info", "success", ""}));

  Motion(f.link, "both-wrist-rotate", "9");  // motions still go to the last connected address
  // Connect and disconnect sent one heartbeat each and the wrist motion sends two requests, left
  // and right: 1 + 1 + 2 = 4.
  EXPECT_EQ(f.robot.RequestLines().size(), 4u);
}

TEST(DisconnectRobotTest, EmptyValueAsksTheDefaultAddress) {
  RobotLinkFixture f;
  DisconnectRobot(f.link, "");
  EXPECT_EQ(f.robot.RequestLines(), Lines{kHeartbeatLine});
  EXPECT_EQ(f.state.BotIP(), "");
  EXPECT_EQ(f.page->Messages(), Lines{"success"});
}

// The information is cleared on a successful answer only, and the address given to disconnect does
// not replace the one in use.
TEST(DisconnectRobotTest, FailureKeepsTheInformation) {
  RobotLinkFixture f;
  f.robot.Reply(200, "info");
  ConnectRobot(f.link, kRobotAddress);
  DisconnectRobot(f.link, kNoRobotAddress);
  EXPECT_EQ(f.state.BotInfoStr(), "info");
  EXPECT_EQ(f.state.BotIP(), kRobotAddress);
  EXPECT_EQ(f.page->Messages(), (Lines{"info", "error"}));
}

TEST(HeartbeatTest, RefreshesTheInformationAndKeepsItOnFailure) {
  RobotLinkFixture f;
  f.UseStandIn();
  f.robot.Reply(200, "beat 1");
  Heartbeat(f.link);
  f.robot.ReplyRaw("");  // the robot hangs up without an answer
  Heartbeat(f.link);
  // Both heartbeats reached the robot, so the second error stems from the missing answer and not
  // from a refused request.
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
  // The robot takes the request and stays silent, so the exchange limit is what ends the wait.
  // Lowering it keeps the test short.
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
  // Takes the page out of the connections, so answers have no receiver. The fixture still holds
  // the page object, which lets the end of the test check that it got nothing.
  f.connections.Take(pages::Page::kRobot);
  f.robot.Reply(200, "info");
  ConnectRobot(f.link, kRobotAddress);
  RobotInfo(f.link);
  EXPECT_EQ(f.state.BotIP(), kRobotAddress);
  EXPECT_EQ(f.state.BotInfoStr(), "info");
  DisconnectRobot(f.link, kRobotAddress);
  EXPECT_EQ(f.state.BotInfoStr(), "");
  EXPECT_TRUE(f.page->Messages().empty());
}

TEST(MotionCommandsTest, AFailedRequestStopsNeitherTheNextRequestNorThePause) {
  RobotLinkFixture f([](RobotSettings& s) { s.pause = 300ms; });
  f.UseStandIn();
  f.robot.ReplyRaw("");
  Motion(f.link, "head-nod");
  const auto finished = Clock::now();
  EXPECT_EQ(f.robot.RequestLines(), (Lines{"GET /?method=remoteControl&&param=\"headForward\" HTTP/1.1",
                                           "GET /?method=remoteControl&&param=\"headBack\" HTTP/1.1"}));
  // {1, 0} stands for one pause after headForward and none after headBack, the same as when the
  // robot answers.
  testing::ExpectPacing(f.robot.Requests(), finished, {1, 0}, 300ms, 300ms);
  EXPECT_TRUE(f.page->Messages().empty());
}

TEST(MotionCommandsTest, AValueWithAControlCharacterIsNotSentButThePauseIsTaken) {
  RobotLinkFixture f([](RobotSettings& s) { s.pause = 300ms; });
  f.UseStandIn();
  const auto start = Clock::now();
  Motion(f.link, "both-arm-rise", "1\r\n2");
  // The motion has two requests and a single pause after the second, 300 ms in total. The bound
  // leaves 5 ms for timer rounding.
  EXPECT_GE(Clock::now() - start, 295ms);
  // A motion that does get through shows the robot was reachable, so the missing arm requests were
  // held back by their value.
  Motion(f.link, "speak", "after");
  EXPECT_EQ(f.robot.RequestLines(), Lines{"GET /?method=startSpeak&&text=\"after\" HTTP/1.1"});
}

TEST(MotionCommandsTest, WithoutAnAddressNothingIsSent) {
  // The two motions have four pauses between them, one and three, so a short pause keeps the test
  // quick.
  RobotLinkFixture f([](RobotSettings& s) { s.pause = 10ms; });
  Motion(f.link, "wheel-forward", "3");
  Motion(f.link, "head-shake");
  EXPECT_TRUE(f.robot.Requests().empty());
}

// A head-shake against a silent robot: the service's stop ends the request
// in flight and the pauses, instead of waiting out every request's limit.
TEST(MotionCommandsTest, TheServicesStopEndsAMotionAgainstASilentRobot) {
  RobotLinkFixture f([](RobotSettings& s) {
    // Waiting everything out would take four requests of 10 s and three pauses of 1 s, 43 s in
    // all. Ending within 5 s is therefore possible only if the stop cuts the waits short.
    s.limits = HttpLimits{10s, 10s};
    s.pause = 1s;
  });
  f.UseStandIn();
  f.robot.ReplyNever();
  const auto start = Clock::now();
  // Waits for the first request to arrive so that the stop falls while it is in flight. The 5 s
  // cap lets the thread end, and join return, even if no request comes.
  std::thread stopper([&] {
    while (f.robot.Requests().empty() && Clock::now() - start < 5s) std::this_thread::sleep_for(5ms);
    f.state.Shutdown();
  });
  Motion(f.link, "head-shake");
  stopper.join();
  EXPECT_LT(Clock::now() - start, 5s);
  // The three remaining requests of the head-shake were not sent after the stop.
  EXPECT_EQ(f.robot.Requests().size(), 1u);
}

// The real pacing of the robot's motions, one second a pause.
struct PacingCase {
  std::string name;
  std::string word;
  // Number of pauses expected after each request, in sending order.
  std::vector<int> pauses;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class RealPacingTest : public ::testing::TestWithParam<PacingCase> {};

TEST_P(RealPacingTest, PausesOneSecondWhereTheMotionNeedsIt) {
  // Takes the pause from a default RobotSettings instead of writing one second here, so the
  // assertion below checks the built-in value.
  RobotLinkFixture f([](RobotSettings& s) { s.pause = RobotSettings{}.pause; });
  ASSERT_EQ(f.state.settings().pause, 1s);
  f.UseStandIn();
  Motion(f.link, GetParam().word, "1");
  testing::ExpectPacing(f.robot.Requests(), Clock::now(), GetParam().pauses, 1s, 500ms);
}

// One motion for each pattern: a pause between two requests, pauses between four, none at all, and
// one after a pair sent back to back.
INSTANTIATE_TEST_SUITE_P(
    Motions, RealPacingTest,
    ::testing::Values(PacingCase{"HeadNod", "head-nod", {1, 0}}, PacingCase{"HeadShake", "head-shake", {1, 1, 1, 0}},
                      PacingCase{"BothWristRotate", "both-wrist-rotate", {0, 0}},
                      PacingCase{"BothArmRise", "both-arm-rise", {0, 1}}),
    [](const ::testing::TestParamInfo<PacingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mervox::robot
