/*
 * Checks the mapping from command names to robot requests, pauses and page answers. RunBotAction
 * is run over two tables, one of motions that answer nothing and one of commands that answer the
 * page, and returns false for a name it does not know. HandlePageMessage is then tested as the
 * whole path from JSON text through decoding to dispatch. Expected request lines are built by
 * small helpers, so a table row names just what differs between commands.
 */
#include <gtest/gtest.h>

#include "robot/dispatch.h"
#include "robot/robot_fixture.h"
#include "robot/timing.h"

namespace mervox::robot {
namespace {

using namespace std::chrono_literals;
using testing::RobotLinkFixture;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A page value that must reach the robot untouched.
const std::string kValue = "1 \"2\" &&x=3 \xC3\xA9";
// Used both as the fixture's setting and as the unit for ExpectPacing; the two must agree.
constexpr auto kPause = 400ms;

// Wraps a target tail into the full line, so Get("heartbeat") gives "GET /?method=heartbeat
// HTTP/1.1".
std::string Get(const std::string& target) { return "GET /?method=" + target + " HTTP/1.1"; }
std::string Remote(const std::string& param) { return Get("remoteControl&&param=\"" + param + "\""); }
// The value is inserted with its own quotes, spaces and && untouched. An implementation that
// escaped it would produce a different line and fail the comparison.
std::string RemoteV(const std::string& param) { return Get("remoteControl&&param=\"" + param + "\"&&value=\"" + kValue + "\""); }
std::string Motor(const std::string& param) { return Get("motorsControl&&param=\"" + param + "\"&&value=\"" + kValue + "\""); }

struct MotionCase {
  std::string cmd;
  Lines requests;
  std::vector<int> pauses;  // after each request
};

void PrintTo(const MotionCase& c, std::ostream* os) { *os << c.cmd; }

class MotionDispatchTest : public ::testing::TestWithParam<MotionCase> {};

TEST_P(MotionDispatchTest, SendsItsRequestsAndPausesAndAnswersNothing) {
  RobotLinkFixture f([](RobotSettings& s) { s.pause = kPause; });
  f.UseStandIn();
  // The body is there to be noticed if it leaks: the checks below expect it neither on the page
  // nor in the stored information.
  f.robot.Reply(200, "ignored");
  ASSERT_TRUE(RunBotAction(f.link, BotAction{GetParam().cmd, kValue}));
  // Taken right after the command returns, so the pause after the last request can be measured
  // against it.
  const auto finished = Clock::now();
  EXPECT_EQ(f.robot.RequestLines(), GetParam().requests);
  testing::ExpectPacing(f.robot.Requests(), finished, GetParam().pauses, kPause, 300ms);
  EXPECT_TRUE(f.page->Messages().empty());
  EXPECT_EQ(f.state.BotInfoStr(), "");
}

// Motions for both sides send left, then right. {0, 1} means that the two go out back to back,
// with one pause after the pair, so that the sides move together. Rotating both wrists takes no
// pause, while rotating a single wrist takes one. The head-shake goes left, right, right, left and
// skips the pause after its last turn.
INSTANTIATE_TEST_SUITE_P(
    AllMotions, MotionDispatchTest,
    ::testing::Values(
        MotionCase{"head-nod", {Remote("headForward"), Remote("headBack")}, {1, 0}},
        MotionCase{"head-shake",
                   {Remote("headLeft"), Remote("headRight"), Remote("headRight"), Remote("headLeft")},
                   {1, 1, 1, 0}},
        MotionCase{"face-mode", {Get("emoji&&param=\"" + kValue + "\"")}, {1}},
        MotionCase{"head-turn-left", {RemoteV("headLeft")}, {1}},
        MotionCase{"head-turn-right", {RemoteV("headRight")}, {1}},
        MotionCase{"left-arm-rise", {Motor("ARM_ROTATION_LEFT")}, {1}},
        MotionCase{"right-arm-rise", {Motor("ARM_ROTATION_RIGHT")}, {1}},
        MotionCase{"both-arm-rise", {Motor("ARM_ROTATION_LEFT"), Motor("ARM_ROTATION_RIGHT")}, {0, 1}},
        MotionCase{"both-arm-swing", {Motor("ARM_SWING_LEFT"), Motor("ARM_SWING_RIGHT")}, {0, 1}},
        MotionCase{"both-forearm-rotate", {Motor("FOREARM_ROTATION_LEFT"), Motor("FOREARM_ROTATION_RIGHT")}, {0, 1}},
        MotionCase{"both-forearm-swing", {Motor("FOREARM_SWING_LEFT"), Motor("FOREARM_SWING_RIGHT")}, {0, 1}},
        MotionCase{"both-wrist-rotate", {Motor("WRIST_LEFT"), Motor("WRIST_RIGHT")}, {0, 0}},
        MotionCase{"left-arm-swing", {Motor("ARM_SWING_LEFT")}, {1}},
        MotionCase{"right-arm-swing", {Motor("ARM_SWING_RIGHT")}, {1}},
        MotionCase{"left-forearm-rotate", {Motor("FOREARM_ROTATION_LEFT")}, {1}},
        MotionCase{"right-forearm-rotate", {Motor("FOREARM_ROTATION_RIGHT")}, {1}},
        MotionCase{"left-forearm-swing", {Motor("FOREARM_SWING_LEFT")}, {1}},
        MotionCase{"right-forearm-swing", {Motor("FOREARM_SWING_RIGHT")}, {1}},
        MotionCase{"left-wrist-rotate", {Motor("WRIST_LEFT")}, {1}},
        MotionCase{"right-wrist-rotate", {Motor("WRIST_RIGHT")}, {1}},
        MotionCase{"wheel-forward", {RemoteV("goForward")}, {1}},
        MotionCase{"wheel-backward", {RemoteV("goBack")}, {1}},
        MotionCase{"wheel-turn-left", {RemoteV("turnLeft")}, {1}},
        MotionCase{"wheel-turn-right", {RemoteV("turnRight")}, {1}},
        MotionCase{"action", {Get("doAction&&action=\"" + kValue + "\"")}, {1}},
        MotionCase{"speak", {Get("startSpeak&&text=\"" + kValue + "\"")}, {1}},
        // These do not use the page's value.
        MotionCase{"take-photo", {Get("doAction&&action=\"TAKE_PHOTO\"")}, {1}},
        MotionCase{"page-turning", {Get("doAction&&action=\"TURN_BOOK\"")}, {1}}),
    [](const ::testing::TestParamInfo<MotionCase>& info) {
      // Command names contain hyphens, which GoogleTest does not accept in test names, so
      // "head-nod" becomes "head_nod".
      std::string name;
      for (char c : info.param.cmd) name += c == '-' ? '_' : c;
      return name;
    });

struct AnswerCase {
  std::string cmd;
  std::string value;
  // Empty for a command that answers from the stored state without asking the robot.
  Lines requests;
  Lines answers;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.cmd; }

class AnswerDispatchTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerDispatchTest, AnswersThePage) {
  RobotLinkFixture f;
  f.UseStandIn();
  f.robot.Reply(200, "robot info");
  ASSERT_TRUE(RunBotAction(f.link, BotAction{GetParam().cmd, GetParam().value}));
  EXPECT_EQ(f.robot.RequestLines(), GetParam().requests);
  EXPECT_EQ(f.page->Messages(), GetParam().answers);
}

// Connect, disconnect and heartbeat send this same line and differ in what they tell the page.
const std::string kHeartbeat = Get("heartbeat&&text=\"iRemoter http update robot info\"");

// The disconnect row expects "success" in place of the robot's body. The scan-robot command is in
// neither table, as it needs a UDP listener; the discovery tests run it.
INSTANTIATE_TEST_SUITE_P(AnsweringCommands, AnswerDispatchTest,
                         ::testing::Values(AnswerCase{"connect-robot", testing::kRobotAddress, {kHeartbeat}, {"robot info"}},
                                           AnswerCase{"disconnect-robot", testing::kRobotAddress, {kHeartbeat}, {"success"}},
                                           AnswerCase{"heartbeat", "ignored", {kHeartbeat}, {"robot info"}},
                                           AnswerCase{"robot-info", "ignored", {}, {""}}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                           std::string name;
                           for (char c : info.param.cmd) name += c == '-' ? '_' : c;
                           return name;
                         });

TEST(DispatchTest, NamesMustMatchExactly) {
  RobotLinkFixture f;
  f.UseStandIn();
  // Near misses by case, spaces, an underscore or a trailing newline. Names are neither trimmed
  // nor folded, and an unknown one has no effect on robot or page.
  for (const char* name : {"HEAD-NOD", "Head-Nod", "head-nod ", " head-nod", "head_nod", "", "Robot-Info",
                           "scan-robot\n"}) {
    EXPECT_FALSE(RunBotAction(f.link, BotAction{name, "x"})) << name;
  }
  // The explicit length keeps the trailing NUL in the string. Built from the bare literal it would
  // end before the NUL and be the valid name "speak".
  EXPECT_FALSE(RunBotAction(f.link, BotAction{std::string("speak\0", 6), "x"}));
  EXPECT_TRUE(f.robot.Requests().empty());
  EXPECT_TRUE(f.page->Messages().empty());
}

TEST(DispatchTest, PageMessagesAreDecodedThenRun) {
  RobotLinkFixture f;
  f.UseStandIn();
  HandlePageMessage(f.link, "hello");                                  // not JSON: ignored
  HandlePageMessage(f.link, R"({"cmd":"HEAD-NOD"})");                  // command names keep their case
  HandlePageMessage(f.link, R"({"CMD":"speak","Value":"hi there"})");  // member names do not
  // The number leaves Value empty, but the command is still run, so a request with empty text goes
  // out.
  HandlePageMessage(f.link, R"({"cmd":"speak","value":42})");          // a number is no text
  HandlePageMessage(f.link, R"({"cmd":"take-photo","value":"SMILE"})");
  HandlePageMessage(f.link, R"({"cmd":"robot-info"})");
  // Six messages give three requests: the first two run nothing, the photo drops its "SMILE", and
  // robot-info asks no robot. The single empty page message is robot-info's answer.
  EXPECT_EQ(f.robot.RequestLines(),
            (Lines{Get("startSpeak&&text=\"hi there\""), Get("startSpeak&&text=\"\""), Get("doAction&&action=\"TAKE_PHOTO\"")}));
  EXPECT_EQ(f.page->Messages(), Lines{""});
}

}  // namespace
}  // namespace mervox::robot
