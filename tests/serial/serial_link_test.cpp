// The port slot: open, close, write line, enumeration.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link_fixture.h"
#include "platform/serial_port.h"
#include "port_holder.h"

namespace mervox::serial {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

class SerialLinkTest : public testing::LinkTest {
 protected:
  // Whether `name` is free, as another program would find it.
  bool IsFree(const std::string& name) {
    auto port = platform::OpenSerialPort(workdir_.path(), name, 9600, 100ms);
    return port.ok();
  }
};

TEST_F(SerialLinkTest, WriteLineEndsTheTextWithOneLineFeed) {
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open("COM3", "115200").ok());
  struct Case {
    std::string text, bytes;
  };
  const Case cases[] = {
      {"abc", "abc\n"},
      {"", "\n"},
      {"M1\r", "M1\r\n"},         // a carriage return is the page's own byte
      {"a\nb", "a\nb\n"},         // not split at inner line feeds
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(link_->WriteLine(c.text).ok()) << c.text;
    EXPECT_EQ(board.Receive(c.bytes.size()), c.bytes);
  }
  EXPECT_EQ(board.Drain(100ms), "");
}

TEST_F(SerialLinkTest, WriteLineWithoutAPortWritesNothing) {
  Status written = link_->WriteLine("abc");
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(written.message(), "no port open");
}

TEST_F(SerialLinkTest, OpenReadsTheBaudAsDecimalText) {
  Board("COM3");
  struct Case {
    std::string baud;
    bool opens;
  };
  const Case cases[] = {
      {"115200", true}, {"9600", true}, {"250000", true}, {"+9600", true},
      {"", false},      {"0", false},   {"abc", false},   {"9600x", false},
      {" 9600", false}, {"-9600", false}, {"99999999999999999999", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_->Open("COM3", c.baud).ok(), c.opens) << "baud \"" << c.baud << "\"";
  }
}

TEST_F(SerialLinkTest, OpenClosesTheHeldPortFirstEvenWhenItFails) {
  Board("COM3");
  auto& other = Board("COM4");
  ASSERT_TRUE(link_->Open("COM3", "9600").ok());
  EXPECT_FALSE(IsFree("COM3"));

  testing::PortHolder holder(other.slave_path());
  EXPECT_FALSE(link_->Open("COM4", "9600").ok());
  EXPECT_TRUE(IsFree("COM3"));
  EXPECT_EQ(link_->WriteLine("x").message(), "no port open");
}

TEST_F(SerialLinkTest, CloseAndCloseHeldPortReleaseThePort) {
  Board("COM3");
  link_->Close();          // nothing open: no error
  link_->CloseHeldPort();  // likewise

  ASSERT_TRUE(link_->Open("COM3", "9600").ok());
  link_->CloseHeldPort();
  EXPECT_TRUE(IsFree("COM3"));
  EXPECT_EQ(link_->WriteLine("x").message(), "no port open");

  ASSERT_TRUE(link_->Open("COM3", "9600").ok());
  link_->Close();
  EXPECT_TRUE(IsFree("COM3"));
}

TEST_F(SerialLinkTest, CloseAfterTheDeviceVanished) {
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open("COM3", "9600").ok());
  board.Hangup();
  std::this_thread::sleep_for(200ms);  // the pump's read fails and it ends
  // The port stays held until closed; writing to it fails.
  Status written = link_->WriteLine("x");
  EXPECT_FALSE(written.ok());
  EXPECT_NE(written.message(), "no port open");
  link_->Close();
  EXPECT_EQ(link_->WriteLine("x").message(), "no port open");
}

TEST_F(SerialLinkTest, ListsOpenableCandidatesInTableOrder) {
  EXPECT_EQ(link_->GetSerialList(), Names{});
  for (const char* name : {"COM10", "COM3", "COM4", "COM1", "COM34", "COM33", "COM2"}) Board(name);
  EXPECT_EQ(link_->GetSerialList(), (Names{"COM2", "COM3", "COM4", "COM10", "COM33"}));

  // Listing leaves every port free.
  EXPECT_TRUE(IsFree("COM3"));
}

TEST_F(SerialLinkTest, ListLeavesOutPortsInUse) {
  for (const char* name : {"COM3", "COM4", "COM10"}) Board(name);
  ASSERT_TRUE(link_->Open("COM3", "115200").ok());
  testing::PortHolder holder(Board("COM10").slave_path());
  EXPECT_EQ(link_->GetSerialList(), Names{"COM4"});
  // The held port is untouched by the listing.
  EXPECT_TRUE(link_->WriteLine("still mine").ok());
  EXPECT_EQ(Board("COM3").Receive(11), "still mine\n");
}

}  // namespace
}  // namespace mervox::serial
