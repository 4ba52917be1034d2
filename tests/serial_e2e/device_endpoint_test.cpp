// /device/:did/:action over HTTP against a running service.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "serial/port_holder.h"
#include "service_fixture.h"
#include "support/watchdog.h"

namespace mervox {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;

using DeviceEndpointTest = testing::ServiceTest;

TEST_F(DeviceEndpointTest, OpenSendClose) {
  auto& board = Board("COM3");
  EXPECT_EQ(Open("COM3"), "open port success");
  EXPECT_FALSE(IsFree("COM3"));

  EXPECT_EQ(Send("AT"), "write port success");
  EXPECT_EQ(board.Receive(3), "AT\n");
  EXPECT_EQ(Send(""), "write port failed");
  EXPECT_EQ(board.Drain(200ms), "");

  EXPECT_EQ(CloseSerial(), "close port success");
  EXPECT_TRUE(IsFree("COM3"));
  EXPECT_EQ(Send("AT"), "write port failed");
  EXPECT_EQ(CloseSerial(), "close port success");  // nothing open
}

TEST_F(DeviceEndpointTest, ListsFreePortsInTableOrder) {
  EXPECT_EQ(List(), "");
  for (const char* name : {"COM10", "COM3", "COM4", "COM1", "COM34"}) Board(name);
  EXPECT_EQ(List(), "COM3;COM4;COM10");
  ASSERT_EQ(Open("COM3"), "open port success");
  EXPECT_EQ(List(), "COM4;COM10");
  EXPECT_EQ(Send("still open"), "write port success");
}

TEST_F(DeviceEndpointTest, RefusesBadRecordsBeforeLookingAtTheDevice) {
  auto& board = Board("COM3");
  ASSERT_EQ(Open("COM3"), "open port success");
  struct Case {
    std::string path, body;
  };
  const Case cases[] = {
      {"/device/serial/close", ""},                                          // no d at all
      {"/device/serial/close", "d="},                                        // empty d
      {"/device/serial/open", "d=%7B%22port%22%3A%22COM3%22%2C%22baud%22%3A9600%7D"},  // baud as a number
      {"/device/serial/send", "d=%5B%5D"},                                   // not an object
      {"/device/robot/open", "d=nope"},                                      // 401 wins over 404
  };
  for (const Case& c : cases) {
    HttpReply reply = testing::HttpRequest(port(), "POST", c.path,
                                           {{"Content-Type", "application/x-www-form-urlencoded"}}, c.body);
    EXPECT_EQ(reply.status, 200u) << c.path << " " << c.body;
    EXPECT_EQ(reply.body, "error:401") << c.path << " " << c.body;
  }
  // Nothing changed: the port is still open.
  EXPECT_EQ(Send("ok"), "write port success");
  EXPECT_EQ(board.Receive(3), "ok\n");
}

TEST_F(DeviceEndpointTest, RepliesOfTheOtherRoutesAndMethods) {
  Board("COM3");
  EXPECT_EQ(PostBody("/device/robot/open", R"({"port":"COM3","baud":"9600"})"), "error:404");
  EXPECT_TRUE(IsFree("COM3"));

  HttpReply get_open = testing::HttpRequest(port(), "GET", "/device/serial/open");
  EXPECT_EQ(get_open.status, 200u);
  EXPECT_EQ(get_open.body, "");
  EXPECT_EQ(PostBody("/device/serial/foo", "{}"), "");
  EXPECT_EQ(PostBody("/device/serial/list", "{}"), "");

  HttpReply put = testing::HttpRequest(port(), "PUT", "/device/serial/list");
  EXPECT_EQ(put.status, 405u);
  EXPECT_EQ(put.body, "Method Not Allowed\n");
}

TEST_F(DeviceEndpointTest, TheRecordMayComeInTheQuery) {
  auto& board = Board("COM3");
  HttpReply reply = testing::HttpRequest(
      port(), "POST", "/device/serial/open?d=%7B%22Port%22%3A%22COM3%22%2C%22BAUD%22%3A%229600%22%7D");
  EXPECT_EQ(reply.body, "open port success");
  EXPECT_EQ(Send("q"), "write port success");
  EXPECT_EQ(board.Receive(2), "q\n");
}

TEST_F(DeviceEndpointTest, APortHeldElsewhereFailsAndTheHeldOneIsClosed) {
  Board("COM3");
  auto& busy = Board("COM4");
  ASSERT_EQ(Open("COM3"), "open port success");
  testing::PortHolder holder(busy.slave_path());
  EXPECT_EQ(Open("COM4"), "error:101");
  const std::string console = WaitForConsole("(flock)\n");
  EXPECT_NE(console.find("open port failed (busy): cannot open COM4: port in use by process "), std::string::npos)
      << console;
  EXPECT_TRUE(IsFree("COM3"));
  EXPECT_EQ(Send("x"), "write port failed");
}

// A board that stopped reading: the write gives up after its stall limit
// with the usual reply and a console line, and the port stays open.
TEST_F(DeviceEndpointTest, AWriteToABoardThatStoppedReadingFails) {
  auto& board = Board("COM3");
  ASSERT_EQ(Open("COM3"), "open port success");
  {
    testing::Watchdog bound(std::chrono::seconds(20), "a send to a board that takes nothing (its limit is 3 s)");
    EXPECT_EQ(Send(std::string(4 << 20, 'x')), "write port failed");
  }
  EXPECT_NE(WaitForConsole("write port failed (timed out)").find("write port failed (timed out)"), std::string::npos);
  board.Drain(200ms);
  EXPECT_EQ(Send("AT"), "write port success");
}

TEST_F(DeviceEndpointTest, OpenFailuresAnswer101) {
  Board("COM3");
  EXPECT_EQ(Open("COM9"), "error:101");          // no such port
  EXPECT_EQ(Open("COM3", "fast"), "error:101");  // baud not a number counts as 0
  EXPECT_EQ(Open("COM3", ""), "error:101");
  EXPECT_EQ(Open(""), "error:101");
  EXPECT_TRUE(IsFree("COM3"));
}

TEST_F(DeviceEndpointTest, OpeningTwiceKeepsOnePumpServingThePort) {
  auto& board = Board("COM3");
  testing::WsClient page;
  ASSERT_TRUE(ConnectPage(page, "/ws/device"));
  EXPECT_EQ(Open("COM3"), "open port success");
  EXPECT_EQ(Open("COM3"), "open port success");
  std::this_thread::sleep_for(300ms);
  board.Send("one\n");
  auto message = page.Receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->data, "one\n");
  EXPECT_FALSE(page.Receive(1500ms));  // forwarded once only
}

TEST_F(DeviceEndpointTest, CloseAfterTheDeviceVanished) {
  auto& board = Board("COM3");
  ASSERT_EQ(Open("COM3"), "open port success");
  board.Hangup();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Send("x"), "write port failed");
  EXPECT_EQ(CloseSerial(), "close port success");
  EXPECT_EQ(Send("x"), "write port failed");
}

}  // namespace
}  // namespace mervox
