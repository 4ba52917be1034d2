// The pump: chunking, forwarding to the pages, queued lines, and stopping.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "link_fixture.h"
#include "util/base64.h"

namespace mervox::serial {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Messages = std::vector<std::string>;

class SerialPumpTest : public testing::LinkTest {
 protected:
  // The link's destruction waits for its pumps to end.
  bool PumpsEndWithin(std::chrono::seconds limit) {
    auto gone = std::async(std::launch::async, [this] { link_.reset(); });
    const bool ended = gone.wait_for(limit) == std::future_status::ready;
    if (!ended) std::abort();  // a pump that never ends would hang the test
    return ended;
  }
};

TEST_F(SerialPumpTest, ALineGoesToBothPagesAsOneChunk) {
  ConnectPages();
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  board.Send("hello\r\n");
  EXPECT_EQ(code_page_->WaitFor(1), Messages{"aGVsbG8NCg=="});
  EXPECT_EQ(device_page_->WaitFor(1), Messages{"hello\r\n"});
}

TEST_F(SerialPumpTest, ChunksEndAtALineFeedThatEndsARead) {
  ConnectPages();
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());

  board.Send("a\nb\n");  // several lines in one read stay together
  EXPECT_EQ(device_page_->WaitFor(1), Messages{"a\nb\n"});

  board.Send("c\nd");  // the read ends inside a line: keep accumulating
  std::this_thread::sleep_for(200ms);
  board.Send("e\n");
  EXPECT_EQ(device_page_->WaitFor(2), (Messages{"a\nb\n", "c\nde\n"}));
  EXPECT_EQ(code_page_->WaitFor(2), (Messages{Base64Encode("a\nb\n"), Base64Encode("c\nde\n")}));
}

TEST_F(SerialPumpTest, ASecondOfSilenceEndsAChunk) {
  ConnectPages();
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  std::this_thread::sleep_for(100ms);
  const auto sent = Clock::now();
  board.Send("abc");
  EXPECT_EQ(device_page_->WaitFor(1), Messages{"abc"});
  const auto waited = Clock::now() - sent;
  EXPECT_GE(waited, 700ms);
  EXPECT_LT(waited, 4s);
}

TEST_F(SerialPumpTest, AFullBufferEndsAChunkAt1024Bytes) {
  ConnectPages();
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  const std::string data(1500, 'z');
  board.Send(data);
  Messages got = device_page_->WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 1024u);
  EXPECT_EQ(got[0] + got[1], data);
}

TEST_F(SerialPumpTest, TheBlockEditorGetsValidTextTheCodePageEveryByte) {
  ConnectPages();
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  board.Send("\xFF ok\n");
  EXPECT_EQ(device_page_->WaitFor(1), Messages{"\xEF\xBF\xBD ok\n"});
  EXPECT_EQ(code_page_->WaitFor(1), Messages{Base64Encode("\xFF ok\n")});

  // A euro sign cut by the 1024-byte mark reaches the block editor whole.
  const std::string line = std::string(1023, 'a') + "\xE2\x82\xAC\n";
  board.Send(line);
  EXPECT_EQ(device_page_->WaitFor(3), (Messages{"\xEF\xBF\xBD ok\n", std::string(1023, 'a'), "\xE2\x82\xAC\n"}));
  EXPECT_EQ(code_page_->WaitFor(3), (Messages{Base64Encode("\xFF ok\n"), Base64Encode(line.substr(0, 1024)),
                                              Base64Encode(line.substr(1024))}));
}

TEST_F(SerialPumpTest, WithoutPagesChunksAreDroppedAndThePortDrained) {
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  for (int i = 0; i < 50; ++i) board.Send(std::string(1000, 'd') + "\n");
  std::this_thread::sleep_for(500ms);
  ConnectPages();
  board.Send("fresh\n");
  EXPECT_EQ(device_page_->WaitFor(1), Messages{"fresh\n"});
}

// Writes do not wait for the pump's read: a board that prints nothing gets
// every line at once, not one per read time-out.
TEST_F(SerialPumpTest, LinesReachASilentBoardWithoutWaitingForTheReader) {
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    const std::string line = "L" + std::to_string(i);
    ASSERT_TRUE(link_->WriteLine(line).ok());
    expected += line + "\n";
  }
  EXPECT_EQ(board.Receive(expected.size(), 5s), expected) << "not every line arrived within 5 s";
}

TEST_F(SerialPumpTest, OpeningAgainReplacesThePump) {
  ConnectPages();
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "9600"}).ok());
  std::this_thread::sleep_for(300ms);  // the older pump has met its closed port
  board.Send("once\n");
  EXPECT_EQ(device_page_->WaitFor(1), Messages{"once\n"});
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(device_page_->Messages(), Messages{"once\n"});  // not forwarded twice
}

TEST_F(SerialPumpTest, AnOlderPumpLeavesANewerPortAlone) {
  ConnectPages();
  Board("COM3");
  auto& newer = Board("COM4");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  ASSERT_TRUE(link_->Open({.name = "COM4", .baud = "115200"}).ok());
  std::this_thread::sleep_for(1500ms);  // long past the older pump's end
  EXPECT_TRUE(link_->WriteLine("hi").ok());
  EXPECT_EQ(newer.Receive(3), "hi\n");
  newer.Send("back\n");
  EXPECT_EQ(device_page_->WaitFor(1), Messages{"back\n"});
}

// The service's stop: the port closes at once, its pump ends, and no port
// opens any more.
TEST_F(SerialPumpTest, ShutdownClosesThePortAndRefusesOpens) {
  Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  link_->Shutdown();
  EXPECT_TRUE(SerialLink::IsNoPortOpen(link_->WriteLine("x")));
  EXPECT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).Is(ErrorCode::kCancelled));
  EXPECT_TRUE(PumpsEndWithin(3s)) << "the pump did not end";
}

TEST_F(SerialPumpTest, ADeviceThatVanishesEndsThePumpQuietly) {
  ConnectPages();
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  board.Send("last\n");
  EXPECT_EQ(device_page_->WaitFor(1), Messages{"last\n"});
  EXPECT_TRUE(link_->PumpRunning());
  board.Hangup();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(link_->PumpRunning());
  link_->CloseHeldPort();
  EXPECT_EQ(device_page_->Messages(), Messages{"last\n"});
  EXPECT_TRUE(PumpsEndWithin(3s)) << "the pump did not end";
}

}  // namespace
}  // namespace mervox::serial
