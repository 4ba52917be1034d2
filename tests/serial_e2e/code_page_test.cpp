// The code connection's end closes the serial port (seen from the serial side).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "service_fixture.h"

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

}  // namespace
}  // namespace mervox
