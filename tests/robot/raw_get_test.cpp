#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <future>
#include <thread>

#include "robot/raw_get.h"
#include "robot/stand_in_robot.h"
#include "robot/slow_name_server.h"
#include "robot/test_network.h"
#include "support/network_namespace.h"

namespace mervox::robot {
namespace {

using namespace std::chrono_literals;
using testing::kNoRobotAddress;
using testing::kRobotAddress;
using testing::StandInRobot;
using Clock = std::chrono::steady_clock;

const HttpLimits kLimits{2s, 5s};

Result<std::string> GetFrom(const StandInRobot& robot, std::string_view target, const HttpLimits& limits = kLimits,
                            RequestStop* stop = nullptr) {
  return RawGet(kRobotAddress, robot.port(), target, limits, stop);
}

struct AnswerCase {
  std::string name;
  std::string answer;  // the robot's bytes on the wire
  bool ok;
  std::string body;  // when ok
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class RawGetAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RawGetAnswerTest, TakesAnyReadableBodyAndFailsOnAnUnreadableOne) {
  testing::RobotOnItsSide robot;
  robot.ReplyRaw(GetParam().answer);
  Result<std::string> body = GetFrom(robot, "/?method=heartbeat");
  ASSERT_EQ(body.ok(), GetParam().ok) << body.message();
  if (body.ok()) {
    EXPECT_EQ(*body, GetParam().body);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RawGetAnswerTest,
    ::testing::Values(
        AnswerCase{"Ok", testing::HttpAnswer(200, "{\"Name\":\"ipal\"}"), true, "{\"Name\":\"ipal\"}"},
        AnswerCase{"NotFoundStillCounts", testing::HttpAnswer(404, "x"), true, "x"},
        AnswerCase{"ServerErrorEmptyBody", testing::HttpAnswer(500, ""), true, ""},
        AnswerCase{"BodyUntilClose", "HTTP/1.0 200 OK\r\n\r\nbody until close", true, "body until close"},
        AnswerCase{"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                   true, "hello world"},
        AnswerCase{"BodyCutShort", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, ""},
        AnswerCase{"NotHttp", "hello robot\r\n\r\n", false, ""},
        AnswerCase{"ClosedWithoutAnswer", "", false, ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(RawGetTest, SendsTheTargetExactlyAsBuilt) {
  testing::RobotOnItsSide robot;
  const std::string target = "/?method=startSpeak&&text=\"a  b \"\"&&c\"&&x=\"\xC3\xA9\xFF\x80#1\"";
  ASSERT_TRUE(GetFrom(robot, target).ok());
  const std::vector<StandInRobot::Request> requests = robot.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].line, "GET " + target + " HTTP/1.1");
  const std::string host_line = "\r\nHost: " + std::string(kRobotAddress) + ":" + std::to_string(robot.port()) + "\r\n";
  EXPECT_NE((requests[0].head + "\r\n").find(host_line), std::string::npos) << requests[0].head;
}

TEST(RawGetTest, DoesNotSendATargetWithAControlCharacter) {
  testing::RobotOnItsSide robot;
  for (const std::string text : {"a\nb", "a\rb", "a\tb", "a\x7F", "a\x1F"}) {
    Result<std::string> body = GetFrom(robot, "/?text=\"" + text + "\"");
    EXPECT_TRUE(!body.ok() && body.code() == ErrorCode::kInvalidArgument) << text;
  }
  EXPECT_FALSE(GetFrom(robot, std::string("/?text=\"a\0b\"", 13)).ok());
  ASSERT_TRUE(GetFrom(robot, "/?text=\"plain\"").ok());
  EXPECT_EQ(robot.RequestLines(), std::vector<std::string>{"GET /?text=\"plain\" HTTP/1.1"});
}

TEST(RawGetTest, FailsWhereNothingListens) {
  testing::RobotOnItsSide robot;  // the same port on the other address refuses
  EXPECT_FALSE(RawGet(kNoRobotAddress, robot.port(), "/", kLimits).ok());
  EXPECT_TRUE(robot.Requests().empty());
}

TEST(RawGetTest, GivesUpOnARobotThatNeverAnswers) {
  testing::RobotOnItsSide robot;
  robot.ReplyNever();
  const auto start = Clock::now();
  Result<std::string> body = GetFrom(robot, "/", HttpLimits{2s, 300ms});
  const auto took = Clock::now() - start;
  EXPECT_FALSE(body.ok());
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 4s);
}

// The service's stop ends a request in flight at once, and later requests
// are not sent at all.
TEST(RawGetTest, TheServicesStopEndsARequestInFlight) {
  testing::RobotOnItsSide robot;
  robot.ReplyNever();
  RequestStop stop;
  const auto start = Clock::now();
  std::thread stopper([&] {
    while (robot.Requests().empty() && Clock::now() - start < 5s) std::this_thread::sleep_for(5ms);
    stop.StopAll();
  });
  Result<std::string> body = GetFrom(robot, "/", HttpLimits{10s, 10s}, &stop);
  stopper.join();
  EXPECT_FALSE(body.ok());
  EXPECT_LT(Clock::now() - start, 5s);

  EXPECT_FALSE(GetFrom(robot, "/second", kLimits, &stop).ok());
  EXPECT_EQ(robot.Requests().size(), 1u);
}

TEST(RawGetTest, GivesUpConnectingAtTheConnectLimit) {
  // A listener whose accept queue is full drops further handshakes, so a
  // connect to it hangs.
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io);
  {
    testing::InNetworkNamespace there(testing::RobotSide());
    acceptor = tcp::acceptor(io, tcp::endpoint(asio::ip::make_address(kRobotAddress), 0));
  }
  acceptor.listen(0);
  std::vector<std::unique_ptr<tcp::socket>> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(std::make_unique<tcp::socket>(io));
    fillers.back()->async_connect(acceptor.local_endpoint(), [](boost::system::error_code) {});
  }
  const auto start = Clock::now();
  Result<std::string> body = RawGet(kRobotAddress, acceptor.local_endpoint().port(), "/", HttpLimits{300ms, 10s});
  const auto took = Clock::now() - start;
  EXPECT_FALSE(body.ok());
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s) << "the exchange limit, not the connect limit, ended it";
}

// The robot is another machine: the request never goes to this machine or a
// group, whichever way the host is written, and nothing is sent.
TEST(RawGetTest, RefusesAHostOfThisMachineOrAGroup) {
  StandInRobot local_server("127.0.0.1");
  for (const std::string host : {"127.0.0.1", "127.0.0.53", "localhost", "127.1", "2130706433", "0x7f000001",
                                 "0.0.0.0", "0", "224.0.0.1", "239.255.255.250", "255.255.255.255"}) {
    Result<std::string> body = RawGet(host, local_server.port(), "/", kLimits);
    EXPECT_TRUE(!body.ok() && body.code() == ErrorCode::kInvalidArgument) << host << ": " << body.message();
  }
  EXPECT_TRUE(local_server.Requests().empty());
}

TEST(RawGetTest, RefusesWhatIsNoPlainHostAndSendsNothing) {
  testing::RobotOnItsSide robot;
  const std::string port = std::to_string(robot.port());
  for (const std::string& host : {std::string(""), std::string(kRobotAddress) + ":" + port,
                                 std::string(kRobotAddress) + "/x", "user@" + std::string(kRobotAddress),
                                 std::string(kRobotAddress) + "\n"}) {
    Result<std::string> body = RawGet(host, robot.port(), "/", kLimits);
    EXPECT_TRUE(!body.ok() && body.code() == ErrorCode::kInvalidArgument) << host;
  }
  EXPECT_TRUE(robot.Requests().empty());
}

// Every address of this machine, not only loopback: a server of this PC on
// 0.0.0.0:8080 is never the robot, whether the page names the PC's own LAN
// address (here the veth address of the test's namespace), another address
// of one of its interfaces, or a name that leads there.
TEST(RawGetTest, RefusesEveryAddressOfThisMachine) {
  ASSERT_EQ(std::system("ip addr add 198.51.100.7/32 dev lo"), 0);
  StandInRobot local_server("0.0.0.0", 8080);
  testing::SlowNameServer names(0ms, testing::kServiceAddress);
  for (const std::string host : {testing::kServiceAddress, "198.51.100.7", "this-pc.test"}) {
    Result<std::string> body = RawGet(host, 8080, "/", kLimits);
    EXPECT_TRUE(!body.ok() && body.code() == ErrorCode::kInvalidArgument) << host << ": " << body.message();
  }
  EXPECT_TRUE(local_server.Requests().empty());
  EXPECT_GE(names.queries(), 1) << "the name was not asked";
  std::system("ip addr del 198.51.100.7/32 dev lo");
}

// Names go to the system's resolver (here the test's own name server).
TEST(NameLookupTest, ANameLeadsToTheRobot) {
  testing::RobotOnItsSide robot;
  robot.Reply(200, "robot info");
  testing::SlowNameServer names(0ms, kRobotAddress);
  Result<std::string> body = RawGet("robot.test", robot.port(), "/", kLimits);
  ASSERT_TRUE(body.ok()) << body.message();
  EXPECT_EQ(*body, "robot info");
}

// A name server that answers late costs the connect limit and no more: the
// look-up is given up, and runs on alone.
TEST(NameLookupTest, ASlowNameServerCostsTheConnectLimitOnly) {
  testing::RobotOnItsSide robot;
  testing::SlowNameServer names(8s, kRobotAddress);
  const auto start = Clock::now();
  Result<std::string> body = RawGet("slow-robot.test", robot.port(), "/", HttpLimits{1s, 5s});
  const auto took = Clock::now() - start;
  EXPECT_EQ(body.code(), ErrorCode::kTimedOut) << body.message();
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 4s) << "waited for the name server";
  EXPECT_GE(names.queries(), 1);
  EXPECT_TRUE(robot.Requests().empty());
}

// The stop ends a look-up at once, whatever the limits.
TEST(NameLookupTest, TheStopEndsALookUpAtOnce) {
  testing::RobotOnItsSide robot;
  testing::SlowNameServer names(8s, kRobotAddress);
  RequestStop stop;
  auto request = std::async(std::launch::async, [&] {
    return RawGet("slow-robot.test", robot.port(), "/", HttpLimits{30s, 60s}, &stop);
  });
  for (int i = 0; i < 500 && names.queries() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(names.queries(), 1);
  const auto stopped_at = Clock::now();
  stop.StopAll();
  ASSERT_EQ(request.wait_for(2s), std::future_status::ready) << "the stop waited for the name server";
  EXPECT_LT(Clock::now() - stopped_at, 1s);
  EXPECT_EQ(request.get().code(), ErrorCode::kCancelled);
}

}  // namespace
}  // namespace mervox::robot
