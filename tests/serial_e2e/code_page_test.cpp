// The code connection's end closes the serial port (seen from the serial side).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "service_fixture.h"
#include "support/slow_page.h"
#include "support/watchdog.h"

namespace mervox {
namespace {

using CodePageTest = testing::ServiceTest;

TEST_F(CodePageTest, TheCodePageEndingClosesTheSerialPort) {
  Board("COM3");
  testing::WsClient first;
  ASSERT_TRUE(ConnectPage(first, "/ws/code"));
  ASSERT_EQ(Open("COM3"), "open port success");
  // A newer code page replaces the first, whose end closes the port.
  testing::WsClient second;
  ASSERT_TRUE(ConnectPage(second, "/ws/code"));
  EXPECT_TRUE(BecomesFree("COM3"));
  EXPECT_EQ(Send("x"), "write port failed");

  ASSERT_EQ(Open("COM3"), "open port success");
  second.Close();
  EXPECT_TRUE(BecomesFree("COM3"));
}

// The replaced page's clean-up runs whenever its thread gets to it; a port
// that the newer page opened meanwhile stays open.
TEST_F(CodePageTest, AReplacedPagesCleanUpLeavesTheNewerPagesPort) {
  auto& board = Board("COM3");
  auto current = std::make_unique<testing::WsClient>();
  ASSERT_TRUE(ConnectPage(*current, "/ws/code"));
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Open("COM3"), "open port success");
    auto newer = std::make_unique<testing::WsClient>();
    ASSERT_TRUE(ConnectPage(*newer, "/ws/code"));
    ASSERT_EQ(Open("COM3"), "open port success") << "round " << i;
    current = std::move(newer);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Send("r" + std::to_string(i)), "write port success") << "round " << i;
    board.Drain(std::chrono::milliseconds(20));
  }
}

// A code page that stops reading (a frozen tab) is closed by the service
// after the stall limit; that costs the block-editor page, which still
// reads, not one line: the port stays open and its stream goes on.
class StalledCodePageTest : public testing::ServiceTest {
 protected:
  StalledCodePageTest() : ServiceTest([](app::ServiceOptions& o) { o.page_stall_limit = std::chrono::seconds(1); }) {}
};

TEST_F(StalledCodePageTest, TheDevicePageLosesNoLine) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  auto& board = Board("COM3");
  testing::WsClient device_page;
  testing::SlowPage code_page;  // never reads
  ASSERT_TRUE(ConnectPage(device_page, "/ws/device"));
  ASSERT_TRUE(code_page.Connect(port(), "/ws/code"));
  WaitForConsole("WSCode WebSocket connected.\n");
  ASSERT_EQ(Open("COM3", "115200"), "open port success");

  // The board prints numbered 64-byte lines: first a burst, more than the
  // code page's queue and socket buffers hold, so that its queue stays full;
  // then at 115200 baud (11520 bytes a second) until well after the stall
  // limit. A board held back for good gives up.
  constexpr int kBurstLines = (8 << 20) / 64;
  constexpr int kPacedLines = 5 * 11520 / 64;  // five seconds
  constexpr auto kLineTime = std::chrono::microseconds(64 * 1000000 / 11520);
  std::atomic<int> printed{0};
  std::atomic<bool> printer_done{false};
  std::thread printer([&] {
    const auto give_up = Clock::now() + 60s;
    Clock::time_point paced_from;
    for (int i = 0; i < kBurstLines + kPacedLines; ++i) {
      if (i == kBurstLines) paced_from = Clock::now();
      if (i >= kBurstLines) std::this_thread::sleep_until(paced_from + kLineTime * (i - kBurstLines));
      std::string line = std::to_string(i) + ":";
      line.resize(63, 'p');
      line += "\n";
      if (!board.SendBefore(line, give_up)) break;
      printed = i + 1;
    }
    printer_done = true;
  });

  testing::Watchdog bound(120s, "the device page's stream beside a stalled code page");
  std::string received;
  int next = 0;  // the number of the next line the device page should get
  bool lost = false;
  while (!lost && !(printer_done && next == printed)) {
    std::optional<testing::WsClient::Message> message = device_page.Receive(5s);
    if (!message) break;  // the stream stopped
    received += message->data;
    for (std::size_t end; !lost && (end = received.find('\n')) != std::string::npos; received.erase(0, end + 1)) {
      const std::string number = received.substr(0, received.find(':'));
      if (number != std::to_string(next)) {
        ADD_FAILURE() << "line " << next << " lost; next came " << number;
        lost = true;
      }
      ++next;
    }
  }
  printer.join();
  EXPECT_EQ(printed.load(), kBurstLines + kPacedLines) << "the board was held back for good";
  EXPECT_EQ(next, printed.load()) << "the device page's stream stopped";
  EXPECT_EQ(Send("AT"), "write port success") << "the port was closed";
  // The code page was closed: what its socket held comes, then the end.
  int messages = 0;
  while (code_page.Read()) ++messages;
  EXPECT_LT(messages, kBurstLines + kPacedLines);
}

}  // namespace
}  // namespace mervox
