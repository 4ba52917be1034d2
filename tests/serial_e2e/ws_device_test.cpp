// /ws/device, the block-editor bridge, and the pump's way to the pages.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "service_fixture.h"
#include "support/slow_page.h"
#include "support/watchdog.h"

namespace mervox {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::WsClient;

class WsDeviceTest : public testing::ServiceTest {
 protected:
  // The next message's text, or "(none)".
  static std::string Next(WsClient& page, std::chrono::milliseconds limit = 5s) {
    auto message = page.Receive(limit);
    if (!message) return "(none)";
    EXPECT_TRUE(message->text) << "every message is a text message";
    return message->data;
  }
};

TEST_F(WsDeviceTest, WithoutAPortEveryMessageIsAnswered404Com) {
  auto& board = Board("COM3");
  WsClient page;
  ASSERT_TRUE(ConnectPage(page, "/ws/device"));
  WaitForConsole("WsScratch WebSocket connected.\n");
  ASSERT_TRUE(page.Send("hello"));
  EXPECT_EQ(Next(page), "404 COM");
  ASSERT_TRUE(page.Send("again"));
  EXPECT_EQ(Next(page), "404 COM");
  EXPECT_EQ(board.Drain(100ms), "");
  EXPECT_NE(WaitForConsole("again\n").find("hello\nagain\n"), std::string::npos);
}

TEST_F(WsDeviceTest, MessagesBecomeLinesOnThePortOpenedMeanwhile) {
  auto& board = Board("COM3");
  WsClient page;
  ASSERT_TRUE(ConnectPage(page, "/ws/device"));
  ASSERT_EQ(Open("COM3"), "open port success");  // no reconnect needed

  struct Case {
    std::string message, bytes;
  };
  const Case cases[] = {
      {"M1", "M1\n"},
      {"", "\n"},
      {"a\nb", "a\nb\n"},
      {"  spaced  ", "  spaced  \n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(page.Send(c.message));
    EXPECT_EQ(board.Receive(c.bytes.size()), c.bytes) << c.message;
  }
  EXPECT_EQ(board.Drain(100ms), "");
  const std::string console = WaitForConsole("Write to serial:  spaced  \n");
  EXPECT_NE(console.find("WsScratch WebSocket connected.\nM1\nWrite to serial:M1\n"), std::string::npos) << console;
  EXPECT_FALSE(page.Receive(200ms));  // nothing is answered
}

TEST_F(WsDeviceTest, AFailedWriteIsOnlyPrinted) {
  auto& board = Board("COM3");
  WsClient page;
  ASSERT_TRUE(ConnectPage(page, "/ws/device"));
  ASSERT_EQ(Open("COM3"), "open port success");
  board.Hangup();
  ASSERT_TRUE(page.Send("lost"));
  WaitForConsole("lost\n");
  EXPECT_FALSE(page.Receive(500ms));
  const std::string after = console_text();
  EXPECT_EQ(after.find("Write to serial:lost"), std::string::npos) << after;
  // The error's own text, on a line of its own, follows the message line.
  const std::size_t error_line = after.find("lost\n") + 5;
  const std::size_t error_end = after.find('\n', error_line);
  ASSERT_NE(error_end, std::string::npos) << after;
  EXPECT_GT(error_end, error_line) << after;
}

TEST_F(WsDeviceTest, DeviceOutputReachesBothPages) {
  auto& board = Board("COM3");
  WsClient device_page, code_page;
  ASSERT_TRUE(ConnectPage(device_page, "/ws/device"));
  ASSERT_TRUE(ConnectPage(code_page, "/ws/code"));
  ASSERT_EQ(Open("COM3"), "open port success");
  board.Send("hello\r\n");
  EXPECT_EQ(Next(device_page), "hello\r\n");
  EXPECT_EQ(Next(code_page), "aGVsbG8NCg==");
}

// A board that prints far more than a page that stopped reading takes: the
// pump reads no more while the page's queue is full (the board then waits),
// the service goes on answering meanwhile, and once the page reads it gets
// every byte in order.
TEST_F(WsDeviceTest, APageThatFallsBehindSlowsTheBoardAndLosesNothing) {
  auto& board = Board("COM3");
  testing::SlowPage page;
  ASSERT_TRUE(page.Connect(port(), "/ws/device"));
  WaitForConsole("WsScratch WebSocket connected.\n");
  ASSERT_EQ(Open("COM3"), "open port success");

  std::string printed;
  for (int i = 0; printed.size() < (32u << 20); ++i) {  // far more than every buffer on the way
    std::string line = std::to_string(i) + ":";
    line.resize(1023, 'p');
    printed += line + "\n";
  }
  auto board_done = std::async(std::launch::async, [&] { board.Send(printed); });
  EXPECT_EQ(board_done.wait_for(1s), std::future_status::timeout) << "the board was never held back";
  EXPECT_EQ(testing::HttpRequest(port(), "GET", "/").status, 200u);
  EXPECT_EQ(List(), "") << "the service stopped answering";  // COM3 is held

  testing::Watchdog bound(120s, "reading what the board printed");
  std::string received;
  while (received.size() < printed.size()) {
    std::optional<std::string> message = page.Read();
    ASSERT_TRUE(message) << "the page lost its connection after " << received.size() << " bytes";
    received += *message;
  }
  EXPECT_TRUE(received == printed) << "bytes lost or out of order";
  board_done.get();
}

TEST_F(WsDeviceTest, NoiseFromTheDeviceDoesNotCostThePageItsConnection) {
  auto& board = Board("COM3");
  WsClient page;
  ASSERT_TRUE(ConnectPage(page, "/ws/device"));
  ASSERT_EQ(Open("COM3"), "open port success");
  board.Send("\xFF\xFE noise at the wrong baud rate\n");
  EXPECT_EQ(Next(page), "\xEF\xBF\xBD\xEF\xBF\xBD noise at the wrong baud rate\n");
  board.Send("after\n");
  EXPECT_EQ(Next(page), "after\n");
}

TEST_F(WsDeviceTest, APageLeavingLeavesThePortOpen) {
  auto& board = Board("COM3");
  {
    WsClient page;
    ASSERT_TRUE(ConnectPage(page, "/ws/device"));
    ASSERT_EQ(Open("COM3"), "open port success");
  }
  board.Send("nobody listens\n");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Send("AT"), "write port success");
  EXPECT_EQ(board.Receive(3), "AT\n");

  WsClient next;
  ASSERT_TRUE(ConnectPage(next, "/ws/device"));
  board.Send("welcome\n");
  EXPECT_EQ(Next(next), "welcome\n");
}

TEST_F(WsDeviceTest, ANewerPageReplacesTheOlder) {
  auto& board = Board("COM3");
  WsClient older, newer;
  ASSERT_TRUE(ConnectPage(older, "/ws/device"));
  ASSERT_EQ(Open("COM3"), "open port success");
  ASSERT_TRUE(ConnectPage(newer, "/ws/device"));
  EXPECT_TRUE(older.WaitClosed());
  EXPECT_FALSE(older.got_close_frame());  // closed without a close message
  // Whenever the older handler cleaned up, the newer page keeps the slot.
  std::this_thread::sleep_for(300ms);
  board.Send("for the newer\n");
  EXPECT_EQ(Next(newer), "for the newer\n");
  ASSERT_TRUE(newer.Send("from the newer"));
  EXPECT_EQ(board.Receive(15), "from the newer\n");
}

TEST_F(WsDeviceTest, ARefusedOriginChangesNothing) {
  auto& board = Board("COM3");
  WsClient page;
  ASSERT_TRUE(ConnectPage(page, "/ws/device"));
  ASSERT_EQ(Open("COM3"), "open port success");
  for (const std::string origin : {"", "http://elsewhere.example"}) {
    testing::Headers upgrade = {{"Connection", "Upgrade"},
                                {"Upgrade", "websocket"},
                                {"Sec-WebSocket-Version", "13"},
                                {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    if (!origin.empty()) upgrade.emplace_back("Origin", origin);
    HttpReply refusal = testing::HttpRequest(port(), "GET", "/ws/device", upgrade);
    EXPECT_EQ(refusal.status, 403u) << origin;
    EXPECT_EQ(refusal.body, "Forbidden\n") << origin;
    EXPECT_EQ(refusal.Header("sec-websocket-version"), "13") << origin;
  }
  board.Send("still here\n");
  EXPECT_EQ(Next(page), "still here\n");
}

TEST_F(WsDeviceTest, AFailedUpgradeStillEndsTheConnectedPage) {
  auto& board = Board("COM3");
  WsClient page;
  ASSERT_TRUE(ConnectPage(page, "/ws/device"));
  ASSERT_EQ(Open("COM3"), "open port success");
  HttpReply plain = testing::HttpRequest(port(), "GET", "/ws/device", {{"Origin", "http://localhost:8000"}});
  EXPECT_EQ(plain.status, 400u);
  EXPECT_EQ(plain.body, "Bad Request\n");
  EXPECT_EQ(plain.Header("sec-websocket-version"), "13");
  EXPECT_TRUE(page.WaitClosed());
  // The pump goes on; the slot is empty, so nothing is sent anywhere.
  board.Send("unheard\n");
  EXPECT_EQ(Send("AT"), "write port success");
  EXPECT_EQ(board.Receive(3), "AT\n");
}

}  // namespace
}  // namespace mervox


