// The port slot: open, close, write line, enumeration.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "link_fixture.h"
#include "platform/serial_port.h"
#include "port_holder.h"
#include "util/console.h"

namespace mervox::serial {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

class SerialLinkTest : public testing::LinkTest {
 protected:
  // Whether `name` is free, as another program would find it.
  bool IsFree(const std::string& name) {
    auto port = platform::OpenSerialPort(workdir_.path(), name, 9600);
    return port.ok();
  }
};

TEST_F(SerialLinkTest, WriteLineEndsTheTextWithOneLineFeed) {
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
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
    EXPECT_EQ(link_->Open({.name = "COM3", .baud = c.baud}).ok(), c.opens) << "baud \"" << c.baud << "\"";
  }
}

TEST_F(SerialLinkTest, OpenClosesTheHeldPortFirstEvenWhenItFails) {
  Board("COM3");
  auto& other = Board("COM4");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "9600"}).ok());
  EXPECT_FALSE(IsFree("COM3"));

  testing::PortHolder holder(other.slave_path());
  EXPECT_FALSE(link_->Open({.name = "COM4", .baud = "9600"}).ok());
  EXPECT_TRUE(IsFree("COM3"));
  EXPECT_EQ(link_->WriteLine("x").message(), "no port open");
}

TEST_F(SerialLinkTest, CloseHeldPortReleasesThePort) {
  Board("COM3");
  link_->CloseHeldPort();  // nothing open: no error
  link_->CloseHeldPort();  // likewise

  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "9600"}).ok());
  link_->CloseHeldPort();
  EXPECT_TRUE(IsFree("COM3"));
  EXPECT_EQ(link_->WriteLine("x").message(), "no port open");

  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "9600"}).ok());
  link_->CloseHeldPort();
  EXPECT_TRUE(IsFree("COM3"));
}

TEST_F(SerialLinkTest, CloseAfterTheDeviceVanished) {
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "9600"}).ok());
  board.Hangup();
  std::this_thread::sleep_for(200ms);  // the pump's read fails and it ends
  // The port stays held until closed; writing to it fails.
  Status written = link_->WriteLine("x");
  EXPECT_FALSE(written.ok());
  EXPECT_NE(written.message(), "no port open");
  link_->CloseHeldPort();
  EXPECT_EQ(link_->WriteLine("x").message(), "no port open");
}

TEST_F(SerialLinkTest, ListsKnownCandidatesInTableOrder) {
  EXPECT_EQ(link_->GetSerialList(), Names{});
  for (const char* name : {"COM10", "COM3", "COM4", "COM1", "COM34", "COM33", "COM2"}) Board(name);
  workdir_.LinkPort("COM5", "/dev/null");       // no terminal
  workdir_.LinkPort("COM6", "/dev/mervox-gone");  // nothing there
  workdir_.LinkPort("board", Board("COM7x").slave_path());  // no COM name
  EXPECT_EQ(link_->GetSerialList(), (Names{"COM2", "COM3", "COM4", "COM10", "COM33"}));
  EXPECT_TRUE(IsFree("COM3"));
}

// Listing never opens a board: opening one raises DTR, which restarts an
// Arduino, and sets its line.
TEST_F(SerialLinkTest, ListingLeavesABoardUntouchedAndOpensNothing) {
  auto& board = Board("COM3");
  // The board's side as its own program left it: 9600, canonical, echo.
  termios before{};
  ASSERT_EQ(::tcgetattr(board.master(), &before), 0);
  cfsetispeed(&before, B9600);
  cfsetospeed(&before, B9600);
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(board.master(), TCSANOW, &before), 0);
  ASSERT_EQ(::tcgetattr(board.master(), &before), 0);

  // Every open of the device shows as an inotify event.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, board.slave_path().c_str(), IN_OPEN), 0);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(link_->GetSerialList(), Names{"COM3"});
  const std::vector<platform::SerialDeviceInfo> devices = link_->ListDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "COM3");
  EXPECT_EQ(devices[0].device_path, std::filesystem::canonical(board.slave_path()).string());
  EXPECT_TRUE(devices[0].accessible);

  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the listing opened the device";
  ::close(watch);
  termios after{};
  ASSERT_EQ(::tcgetattr(board.master(), &after), 0);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  // Pseudo-terminals have no modem lines (TIOCMGET fails on them); on a real
  // board an open would raise DTR.
}

// The held port is not listed; a port another program holds now is (only an
// open could tell), and opening it fails with the holder named.
TEST_F(SerialLinkTest, ListLeavesOutTheHeldPortAndNamesWhoHoldsAnother) {
  std::vector<std::string> lines;
  Console console([&](std::string_view text) { lines.emplace_back(text); });
  link_.reset();
  link_ = std::make_unique<SerialLink>(workdir_.path(), connections_, io(), &console);

  for (const char* name : {"COM3", "COM4", "COM10"}) Board(name);
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  testing::PortHolder holder(Board("COM10").slave_path());
  EXPECT_EQ(link_->GetSerialList(), (Names{"COM4", "COM10"}));
  // The held port is untouched by the listing.
  EXPECT_TRUE(link_->WriteLine("still mine").ok());
  EXPECT_EQ(Board("COM3").Receive(11), "still mine\n");
  EXPECT_TRUE(lines.empty());

  Status opened = link_->Open({.name = "COM10", .baud = "9600"});
  EXPECT_TRUE(opened.Is(ErrorCode::kBusy)) << opened.message();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("open port failed (busy): cannot open COM10: port in use by process ")) << lines[0];
  EXPECT_NE(lines[0].find("(flock)"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("\n"));
}

TEST_F(SerialLinkTest, HeldPortSnapshotCountsBytesBothWays) {
  EXPECT_EQ(link_->HeldPort(), std::nullopt);
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "57600"}).ok());
  ASSERT_TRUE(link_->WriteLine("abc").ok());
  board.Send("12345\n");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (link_->HeldPort()->bytes_in < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const std::optional<PortSnapshot> held = link_->HeldPort();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->name, "COM3");
  EXPECT_EQ(held->baud, 57600u);
  EXPECT_EQ(held->bytes_out, 4u);
  EXPECT_EQ(held->bytes_in, 6u);
}

// A write to a board that stopped reading fails after the stall limit, and
// closing the port ends a waiting write at once.
TEST_F(SerialLinkTest, AWriteToABoardThatStoppedReadingEnds) {
  Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  const std::string big(4 << 20, 'x');  // far more than the terminal buffers
  {
    const auto start = std::chrono::steady_clock::now();
    std::promise<Status> outcome;
    std::thread stalled([&] { outcome.set_value(link_->WriteLine(big)); });
    std::future<Status> written = outcome.get_future();
    // The limit counts from the last byte the device took, and a terminal
    // under load now and then takes a few more late in the wait.
    const auto bound = platform::kSerialWriteStallLimit * 3 + 3s;
    if (written.wait_for(bound) != std::future_status::ready) {
      ADD_FAILURE() << "a write to a board that takes nothing did not fail within "
                    << std::chrono::duration_cast<std::chrono::seconds>(bound).count() << " s";
      link_->CloseHeldPort();  // lets the write go, so that the test ends
    } else {
      const Status status = written.get();
      EXPECT_TRUE(status.Is(ErrorCode::kTimedOut)) << status.message();
      EXPECT_GE(std::chrono::steady_clock::now() - start, platform::kSerialWriteStallLimit);
    }
    stalled.join();
  }
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());

  std::promise<Status> result;
  std::thread writer([&] { result.set_value(link_->WriteLine(big)); });
  std::this_thread::sleep_for(300ms);
  link_->CloseHeldPort();
  auto done = result.get_future();
  ASSERT_EQ(done.wait_for(1s), std::future_status::ready) << "closing did not end the write";
  EXPECT_FALSE(done.get().ok());
  writer.join();
}

}  // namespace
}  // namespace mervox::serial
