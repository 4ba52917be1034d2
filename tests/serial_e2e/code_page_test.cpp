// The code connection's end closes the serial port (seen from the serial side).

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mervox
