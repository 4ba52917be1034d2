// A page drives the robot through /ws/ipal of an in-process service, with the
// stand-in robot in the test's own network.

#include <gtest/gtest.h>

#include "robot/robot_state.h"
#include "robot/slow_name_server.h"
#include "robot/stand_in_robot.h"
#include "robot/test_network.h"
#include "robot/timing.h"
#include "support/client.h"
#include "support/service_fixture.h"

#include <memory>
#include <thread>
#include <vector>

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

const std::string kHeartbeatLine = "GET /?method=heartbeat&&text=\"iRemoter http update robot info\" HTTP/1.1";

std::string Command(const std::string& cmd, const std::string& value = "") {
  return R"({"cmd":")" + cmd + R"(","value":")" + value + R"("})";
}

app::ServiceOptions RobotInTestNetwork(std::uint16_t robot_port) {
  app::ServiceOptions options;
  options.robot_port = robot_port;
  options.robot_default_address = kRobotAddress;
  return options;
}

class WsIpalTest : public ::testing::Test {
 protected:
  // The answer text, or a marker when none came as text.
  static std::string Answer(WsClient& page, std::chrono::milliseconds limit = 10s) {
    std::optional<WsClient::Message> message = page.Receive(limit);
    if (!message) return "<no answer>";
    if (!message->text) return "<binary>";
    return message->data;
  }

  void ConnectPage(WsClient& page) { ASSERT_TRUE(page.Connect(service_.port(), "/ws/ipal")); }

  testing::RobotOnItsSide robot_;
  ServiceHarness service_{RobotInTestNetwork(robot_.port())};
};

TEST_F(WsIpalTest, ConnectsAsksAndDisconnectsThroughThePage) {
  robot_.Reply(200, "robot info");
  WsClient page;
  ConnectPage(page);
  ASSERT_TRUE(page.Send(Command("connect-robot", kRobotAddress)));
  EXPECT_EQ(Answer(page), "robot info");
  ASSERT_TRUE(page.Send(Command("robot-info")));
  EXPECT_EQ(Answer(page), "robot info");
  ASSERT_TRUE(page.Send(Command("heartbeat")));
  EXPECT_EQ(Answer(page), "robot info");
  ASSERT_TRUE(page.Send(Command("disconnect-robot", kRobotAddress)));
  EXPECT_EQ(Answer(page), "success");
  ASSERT_TRUE(page.Send(Command("robot-info")));
  EXPECT_EQ(Answer(page), "");
  EXPECT_EQ(robot_.RequestLines(), Lines(3, kHeartbeatLine));
  EXPECT_EQ(service_.context().robot.BotIP(), kRobotAddress);
}

// A developer's own server on this machine, on the robot's port, is never
// asked, and its answer never reaches the page.
TEST_F(WsIpalTest, AnAddressOfThisMachineIsAnsweredErrorAndNotKept) {
  StandInRobot local_server("127.0.0.2", robot_.port());
  local_server.Reply(200, "local secret");
  WsClient page;
  ConnectPage(page);
  ASSERT_TRUE(page.Send(Command("connect-robot", "127.0.0.2")));
  EXPECT_EQ(Answer(page), "error");
  ASSERT_TRUE(page.Send(Command("heartbeat")));
  EXPECT_EQ(Answer(page), "error");  // no address in use
  EXPECT_TRUE(local_server.Requests().empty());
  EXPECT_EQ(service_.context().robot.BotIP(), "");
}

// A name server that answers late (after 8 s): connect-robot answers
// "error" within the connect limit (3 s), and the service's stop does not
// wait for a look-up in progress.
TEST_F(WsIpalTest, ASlowNameServerHoldsNeitherThePageNorTheStop) {
  SlowNameServer names(8s, kRobotAddress);
  WsClient page;
  ConnectPage(page);
  const auto sent = Clock::now();
  ASSERT_TRUE(page.Send(Command("connect-robot", "slow-robot.test")));
  EXPECT_EQ(Answer(page), "error");
  EXPECT_LT(Clock::now() - sent, 4500ms) << "the page waited for the name server";
  EXPECT_GE(names.queries(), 1);

  const int asked = names.queries();
  ASSERT_TRUE(page.Send(Command("connect-robot", "slow-robot.test")));
  for (int i = 0; i < 500 && names.queries() == asked; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(names.queries(), asked);
  const auto stopped = Clock::now();
  service_.service().Stop();
  EXPECT_LT(Clock::now() - stopped, 1s) << "the stop waited for the name server";
  EXPECT_TRUE(robot_.Requests().empty());
}

TEST_F(WsIpalTest, RunsCommandsOneAtATimeInArrivalOrder) {
  WsClient page;
  ConnectPage(page);
  ASSERT_TRUE(page.Send(Command("connect-robot", kRobotAddress)));
  ASSERT_EQ(Answer(page), "ok");

  // Sent at once; each is read only when the one before has ended.
  for (const char* cmd : {"head-shake", "head-nod", "both-wrist-rotate", "robot-info"}) {
    ASSERT_TRUE(page.Send(Command(cmd, "7")));
  }
  EXPECT_EQ(Answer(page, 20s), "ok");
  const auto answered = Clock::now();

  std::vector<StandInRobot::Request> requests = robot_.Requests();
  ASSERT_FALSE(requests.empty());
  requests.erase(requests.begin());  // the connect
  auto remote = [](const std::string& param) {
    return "GET /?method=remoteControl&&param=\"" + param + "\" HTTP/1.1";
  };
  auto wrist = [](const std::string& param) {
    return "GET /?method=motorsControl&&param=\"" + param + "\"&&value=\"7\" HTTP/1.1";
  };
  Lines lines;
  for (const auto& request : requests) lines.push_back(request.line);
  EXPECT_EQ(lines, (Lines{remote("headLeft"), remote("headRight"), remote("headRight"), remote("headLeft"),
                          remote("headForward"), remote("headBack"), wrist("WRIST_LEFT"), wrist("WRIST_RIGHT")}));
  ExpectPacing(requests, answered, {1, 1, 1, 0, 1, 0, 0, 0}, 1s, 700ms);
}

TEST_F(WsIpalTest, IgnoresMessagesThatAreNoCommandsAndStaysOpen) {
  WsClient page;
  ConnectPage(page);
  ASSERT_TRUE(page.Send("hello"));
  ASSERT_TRUE(page.Send(R"({"cmd":"HEAD-NOD"})"));
  ASSERT_TRUE(page.Send(R"([{"cmd":"robot-info"}])"));
  ASSERT_TRUE(page.Send(R"({"CMD":"robot-info"})"));  // member names ignore case
  EXPECT_EQ(Answer(page), "");
  EXPECT_EQ(Answer(page, 300ms), "<no answer>");
  EXPECT_TRUE(robot_.Requests().empty());
}

TEST_F(WsIpalTest, ASecondPageReplacesTheFirstAndFindsTheRobotState) {
  robot_.Reply(200, "robot info");
  WsClient first;
  ConnectPage(first);
  ASSERT_TRUE(first.Send(Command("connect-robot", kRobotAddress)));
  ASSERT_EQ(Answer(first), "robot info");

  WsClient second;
  ConnectPage(second);
  EXPECT_TRUE(first.WaitClosed());
  ASSERT_TRUE(second.Send(Command("robot-info")));
  EXPECT_EQ(Answer(second), "robot info");
}

// A page replaced while its command runs has that command called off: its
// robot request aborts, and the newer page, which did not ask, gets no answer.
TEST_F(WsIpalTest, AReplacedPagesCommandIsCalledOffAndAnswersNobody) {
  robot_.Reply(200, "late info");
  robot_.Delay(1500ms);
  WsClient first;
  ConnectPage(first);
  ASSERT_TRUE(first.Send(Command("connect-robot", kRobotAddress)));
  ASSERT_TRUE(robot_.WaitForRequests(1, 5s));

  WsClient second;
  ConnectPage(second);
  EXPECT_TRUE(first.WaitClosed());
  EXPECT_EQ(Answer(second, 3s), "<no answer>");
  EXPECT_EQ(service_.context().robot.BotInfoStr(), "");
  // The newer page is served at once.
  ASSERT_TRUE(second.Send(Command("robot-info")));
  EXPECT_EQ(Answer(second), "");
}

TEST_F(WsIpalTest, AFailedUpgradeStillClosesTheRobotConnection) {
  WsClient page;
  ConnectPage(page);
  HttpReply reply = HttpRequest(service_.port(), "GET", "/ws/ipal", {{"Origin", "http://localhost:8000"}});
  EXPECT_EQ(reply.status, 400u);
  EXPECT_TRUE(page.WaitClosed());
  EXPECT_EQ(service_.context().page_connections.Get(pages::Page::kRobot), nullptr);
}

}  // namespace
}  // namespace mervox::testing

namespace mervox::testing {
namespace {

// Pages that each leave a robot request hanging (a robot that never answers)
// never use up the threads that serve the other pages: a replaced page's
// command ends at once, and every endpoint is served meanwhile.
TEST(PageThreads, PagesWaitingOnASilentRobotNeverStarveTheOthers) {
  testing::RobotOnItsSide robot;
  robot.ReplyNever();
  app::ServiceOptions options = RobotInTestNetwork(robot.port());
  // Far longer than the test: only cancelling a replaced page's request
  // frees its thread in time.
  options.robot_limits.exchange = std::chrono::minutes(5);
  options.robot_limits.connect = std::chrono::minutes(5);
  ServiceHarness service(options);

  constexpr int kPages = 70;
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < kPages; ++i) {
    auto& page = pages.emplace_back(std::make_unique<WsClient>());
    ASSERT_TRUE(page->Connect(service.port(), "/ws/ipal")) << "page " << i;
    ASSERT_TRUE(page->Send(Command("connect-robot", kRobotAddress))) << "page " << i;
  }
  ASSERT_TRUE(robot.WaitForRequests(1, 10s));

  // Every endpoint takes a new page and serves it.
  WsClient code_page, device_page, robot_page;
  ASSERT_TRUE(code_page.Connect(service.port(), "/ws/code"));
  ASSERT_TRUE(device_page.Connect(service.port(), "/ws/device"));
  ASSERT_TRUE(robot_page.Connect(service.port(), "/ws/ipal"));
  service.context().page_connections.Send(pages::Page::kCode, "code");
  service.context().page_connections.Send(pages::Page::kDevice, "device");
  std::optional<WsClient::Message> m = code_page.Receive(10s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, "code");
  m = device_page.Receive(10s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, "device");
  ASSERT_TRUE(robot_page.Send(Command("robot-info")));
  m = robot_page.Receive(10s);
  ASSERT_TRUE(m) << "the newest robot page was not served";

  // The replaced pages' requests were called off, and their threads are
  // free again: only the three live pages hold one.
  std::size_t threads = 0;
  for (int i = 0; i < 500; ++i) {
    threads = service.service().server().join_threads();
    if (threads <= 3) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(threads, 3u);
  // A cancelled command answers nobody: the newest page got no "error".
  EXPECT_FALSE(robot_page.Receive(300ms));
}

}  // namespace
}  // namespace mervox::testing
