// The POSIX serial port layer against real pseudo-terminals.

#include "platform/serial_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/close_gate.h"
#include "platform/linux/real_serial_device.h"
#include "platform/port_name.h"
#include "port_holder.h"
#include "pty.h"
#include "support/port_reader.h"
#include "support/watchdog.h"
#include "workdir.h"

namespace mervox::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Pty;
using testing::Workdir;

class SerialPortTest : public ::testing::Test {
 protected:
  SerialPortTest() { workdir_.LinkPort("COM3", board_.slave_path()); }

  std::unique_ptr<SerialPort> OpenCom3(unsigned baud = 115200) {
    auto port = OpenSerialPort(workdir_.path(), "COM3", baud);
    EXPECT_TRUE(port.ok()) << port.message();
    return port.ok() ? std::move(*port) : nullptr;
  }

  Workdir workdir_;
  Pty board_;
};

TEST(ToolPortNameTest, MapsNamesToWhatAToolInTheWorkdirOpens) {
  Workdir workdir;
  workdir.LinkPort("COM3", "/dev/null");
  struct Case {
    std::string name, expected;  // expected "!" for a refusal
  };
  // Not const, because the machine's own serial devices are added below.
  std::vector<Case> cases = {
      {"COM3", "ports/COM3"},  // linked: the tool opens the link
      {"COM5", "ports/COM5"},  // not linked: still a path, which the tool fails to open
      {"", ""},                // the tool's own default
      {"net:127.0.0.1:9999", "!"},
      {"../COM3", "!"},
      {"/dev/tty", "!"},
      {"/dev/ttyUSB9", "!"},
  };
  // Which of these exist depends on the machine, so a device is expected to map to its own path
  // only if CheckRealSerialDevice accepts it; otherwise it is left out of the table.
  for (const char* device : {"/dev/ttyS0", "/dev/ttyS1"}) {
    if (CheckRealSerialDevice(device).ok()) cases.push_back({device, device});
  }
  for (const Case& c : cases) {
    Result<std::string> name = ToolPortName(workdir.path(), c.name);
    EXPECT_EQ(name.ok() ? *name : "!", c.expected) << c.name;
  }
}

TEST_F(SerialPortTest, OpensByNameButAPseudoTerminalNotByItsPath) {
  EXPECT_NE(OpenCom3(), nullptr);
  // A pseudo-terminal is no serial device: only a link in ports/ makes it one.
  auto by_path = OpenSerialPort(workdir_.path(), board_.slave_path(), 9600);
  EXPECT_FALSE(by_path.ok());
}

TEST(PortNameTest, ClassifiesNamesByTheirTextAlone) {
  struct Case {
    std::string name;
    PortNameForm form;
  };
  using enum PortNameForm;
  // The explicit lengths 6 and 12 keep the zero byte and the x after it. Without them the first
  // string would end at the zero byte and become COM3, a plain name.
  const Case cases[] = {
      {"COM3", kPlain},
      {"COM33", kPlain},
      {"my board 1", kPlain},
      {"ttyACM0", kPlain},
      {"/dev/ttyUSB0", kAbsolute},
      {"/dev/../dev/tty", kAbsolute},  // judged by the device it reaches
      {"", kRefused},
      {".", kRefused},
      {"..", kRefused},
      {"./COM3", kRefused},
      {"COM1/../COM3", kRefused},
      {"../ports/COM3", kRefused},
      {"COM3/", kRefused},
      {std::string("COM3\0x", 6), kRefused},
      {std::string("/dev/ttyS0\0x", 12), kRefused},
      {"net:127.0.0.1:9999", kRefused},
      {"C:COM3", kRefused},
      {"\\\\.\\COM3", kRefused},
      {"COM3\\x", kRefused},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyPortName(c.name), c.form) << c.name;
}

TEST(PortNameTest, AbsolutePathsMustBeHardwareCharacterDevices) {
  Workdir fake;  // stands in for /sys
  const posix::SystemFolders system{.sys = fake.path()};
  Pty pty;
  struct stat info {};
  ASSERT_EQ(::stat(pty.slave_path().c_str(), &info), 0);
  const std::string number = std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));

  // Known to the kernel but backed by no hardware: refused.
  const std::filesystem::path entry = fake.path() / "dev" / "char" / number;
  std::filesystem::create_directories(entry);
  EXPECT_FALSE(posix::CheckRealSerialDeviceIn(pty.slave_path(), system).ok());
  // With a device behind it (as ttyS, ttyUSB, ttyACM have): accepted.
  std::filesystem::create_directories(entry / "device");
  EXPECT_TRUE(posix::CheckRealSerialDeviceIn(pty.slave_path(), system).ok());
  // Never a file, a folder or nothing, whatever the kernel lists.
  EXPECT_FALSE(posix::CheckRealSerialDeviceIn(fake.path(), system).ok());
  EXPECT_FALSE(posix::CheckRealSerialDeviceIn(fake.path() / "missing", system).ok());

  // The real kernel: the service's terminal, the console, virtual terminals
  // and pseudo-terminals are no serial ports.
  for (const char* device : {"/dev/tty", "/dev/console", "/dev/tty1", "/dev/ptmx", "/dev/null", "/dev/zero"}) {
    EXPECT_FALSE(CheckRealSerialDevice(device).ok()) << device;
  }
  EXPECT_FALSE(CheckRealSerialDevice(pty.slave_path()).ok());
}

TEST_F(SerialPortTest, RefusesWhatCannotBeAPort) {
  std::ofstream(workdir_.path() / "ports" / "COM7") << "not a device";
  std::filesystem::create_directories(workdir_.path() / "ports" / "COM8");
  struct Case {
    std::string name;
    unsigned baud;
  };
  const Case cases[] = {
      {"COM3", 0},       // a baud rate of 0
      {"COM4", 9600},    // no such port
      {"COM7", 9600},    // a plain file
      {"COM8", 9600},    // a folder
      {"", 9600},
      // Not a plain name in ports/, though each reaches COM3's link.
      {"COM1/../COM3", 9600},
      {"../ports/COM3", 9600},
      {"./COM3", 9600},
      {std::string("COM3\0x", 6), 9600},
      {"/dev/tty", 9600},  // the service's own terminal
      {"/dev/ptmx", 9600},
  };
  for (const Case& c : cases) {
    auto port = OpenSerialPort(workdir_.path(), c.name, c.baud);
    EXPECT_FALSE(port.ok()) << c.name << " at " << c.baud;
    EXPECT_FALSE(port.message().empty());
  }
}

TEST_F(SerialPortTest, AcceptsAnyPositiveRate) {
  for (unsigned baud : {300u, 9600u, 115200u, 250000u, 1000000u}) {
    auto port = OpenSerialPort(workdir_.path(), "COM3", baud);
    EXPECT_TRUE(port.ok()) << baud << ": " << port.message();
  }
}

TEST_F(SerialPortTest, IsHeldExclusively) {
  auto first = OpenCom3();
  ASSERT_NE(first, nullptr);
  auto second = OpenSerialPort(workdir_.path(), "COM3", 115200);
  EXPECT_FALSE(second.ok());
  first->Close();
  // Closing gives the port back at once.
  EXPECT_NE(OpenCom3(), nullptr);
}

TEST_F(SerialPortTest, APortHeldByAnotherProgramIsRefused) {
  {
    testing::PortHolder holder(board_.slave_path());
    EXPECT_FALSE(OpenSerialPort(workdir_.path(), "COM3", 115200).ok());
  }
  EXPECT_NE(OpenCom3(), nullptr);
}

TEST_F(SerialPortTest, PassesEveryByteUnchangedBothWays) {
  auto port = OpenCom3();
  ASSERT_NE(port, nullptr);
  testing::PortReader reader(*port);
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));

  ASSERT_TRUE(port->Write(all).ok());
  EXPECT_EQ(board_.Receive(all.size()), all);
  EXPECT_EQ(board_.Drain(100ms), "");  // no echo, no CR added

  board_.Send(all);
  EXPECT_EQ(reader.WaitFor(all.size(), 5s), all);
}

// Bytes that came before the first read are not lost, and the read gives
// them without waiting for more.
TEST_F(SerialPortTest, AReadGivesWhatCameBeforeItStarted) {
  auto port = OpenCom3();
  ASSERT_NE(port, nullptr);
  board_.Send("hello\r\n");
  std::this_thread::sleep_for(50ms);
  testing::PortReader reader(*port);
  EXPECT_EQ(reader.WaitFor("hello\r\n", 5s), "hello\r\n");
}

TEST_F(SerialPortTest, AReadWaitsForTheFirstByte) {
  auto port = OpenCom3();
  ASSERT_NE(port, nullptr);
  testing::PortReader reader(*port);
  std::thread device([&] {
    std::this_thread::sleep_for(200ms);
    board_.Send("x");
  });
  EXPECT_EQ(reader.WaitFor("x", 5s), "x");
  device.join();
}

// The port outlives its readers' I/O threads here: a closed port keeps
// nothing of them.
TEST_F(SerialPortTest, CloseEndsAReadInProgressPromptly) {
  auto port = OpenCom3();
  ASSERT_NE(port, nullptr);
  {
    testing::PortReader reader(*port);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(reader.Ended()) << reader.Ended()->message();
    const auto start = Clock::now();
    port->Close();
    const Status ended = reader.WaitForEnd(5s);
    EXPECT_TRUE(ended.Is(ErrorCode::kClosed)) << ended.message();
    EXPECT_LT(Clock::now() - start, 5s);
  }

  testing::PortReader late(*port);  // a read after the close fails at once
  const Status ended = late.WaitForEnd(5s);
  EXPECT_TRUE(ended.Is(ErrorCode::kClosed)) << ended.message();
  EXPECT_FALSE(port->Write("late").ok());
  port->Close();  // twice is harmless
}

TEST_F(SerialPortTest, CloseEndsAWriteThatTheDeviceDoesNotTake) {
  auto port = OpenCom3();
  ASSERT_NE(port, nullptr);
  // The board never reads: the write fills the terminal's buffers and waits.
  auto writing = std::async(std::launch::async, [&] { return port->Write(std::string(1 << 20, 'w')).ok(); });
  // Still being busy after 300 ms shows that the write is blocked, so the Close below really has
  // something to interrupt.
  EXPECT_EQ(writing.wait_for(300ms), std::future_status::timeout);
  port->Close();
  ASSERT_EQ(writing.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(writing.get());
}

TEST_F(SerialPortTest, WriteHandsOverEverythingWhenTheDeviceIsSlow) {
  auto port = OpenCom3();
  ASSERT_NE(port, nullptr);
  // More than the terminal takes in one go, so Write has to continue after partial writes as
  // Receive makes room. All bytes are equal, which is why comparing the size is enough.
  const std::string big(200000, 'b');
  auto writing = std::async(std::launch::async, [&] { return port->Write(big).ok(); });
  std::string got = board_.Receive(big.size(), 20s);
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(writing.get());
}

TEST_F(SerialPortTest, AVanishedDeviceIsAnError) {
  auto port = OpenCom3();
  ASSERT_NE(port, nullptr);
  testing::PortReader reader(*port);
  std::this_thread::sleep_for(100ms);
  board_.Hangup();
  const Status ended = reader.WaitForEnd(5s);
  EXPECT_TRUE(ended.Is(ErrorCode::kDeviceLost)) << ended.message();
  EXPECT_FALSE(port->Write("x").ok());
}

// Asynchronous reads, completed on a strand of an I/O thread, as the pump
// uses them.
class AsyncReadTest : public SerialPortTest {
 protected:
  AsyncReadTest() : thread_([this] { io_.run(); }) {}
  ~AsyncReadTest() override {
    work_.reset();
    thread_.join();
  }

  // Starts one read on the strand; its outcome comes in the future.
  std::future<Result<std::string>> StartRead(SerialPort& port) {
    auto outcome = std::make_shared<std::promise<Result<std::string>>>();
    auto buffer = std::make_shared<std::array<char, 256>>();
    boost::asio::post(strand_, [this, &port, outcome, buffer] {
      port.AsyncRead(strand_, buffer->data(), buffer->size(), [this, outcome, buffer](Result<std::size_t> n) {
        EXPECT_TRUE(strand_.running_in_this_thread());
        if (n.ok()) outcome->set_value(std::string(buffer->data(), *n));
        else outcome->set_value(n.status());
      });
    });
    return outcome->get_future();
  }

  // A close that never lets go of the port's reader would hang the test.
  static void CloseWithin5s(SerialPort& port) {
    testing::Watchdog bound(5s, "closing a port that has read asynchronously (letting go of its reader)");
    port.Close();
  }

  static Result<std::string> Within(std::future<Result<std::string>>& read, std::chrono::seconds limit) {
    if (read.wait_for(limit) != std::future_status::ready) return Error{ErrorCode::kTimedOut, "no outcome"};
    return read.get();
  }

  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  ReadStrand strand_{boost::asio::make_strand(boost::asio::any_io_executor(io_.get_executor()))};
  std::thread thread_;
};

// A read waits as long as the board says nothing (there is no time-out) and
// comes back with what the board sent; the next one gets the next bytes.
TEST_F(AsyncReadTest, ReadsWaitForTheBoardWithoutATimeOut) {
  auto port = OpenCom3();
  ASSERT_NE(port, nullptr);
  auto first = StartRead(*port);
  EXPECT_EQ(first.wait_for(400ms), std::future_status::timeout) << "a read ended in silence";
  board_.Send("hello\n");
  Result<std::string> got = Within(first, 5s);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(*got, "hello\n");

  board_.Send("more");
  auto second = StartRead(*port);
  got = Within(second, 5s);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(*got, "more");
  CloseWithin5s(*port);
}

// Close, from another thread, ends the waiting read with kClosed, and
// returns only once the device is let go: the same port opens again at once.
TEST_F(AsyncReadTest, CloseEndsAWaitingReadAndLetsThePortGo) {
  auto port = OpenCom3();
  ASSERT_NE(port, nullptr);
  auto read = StartRead(*port);
  std::this_thread::sleep_for(100ms);
  CloseWithin5s(*port);
  Result<std::string> got = Within(read, 5s);
  EXPECT_TRUE(got.status().Is(ErrorCode::kClosed)) << got.message();

  auto again = StartRead(*port);  // after the close: at once, closed
  EXPECT_TRUE(Within(again, 5s).status().Is(ErrorCode::kClosed));
  EXPECT_NE(OpenCom3(), nullptr) << "the closed port was still held";
}

// Two closes at once (a page's clean-up and a newer open, say): neither
// returns before the device is let go, so whoever closed may open it again.
TEST_F(AsyncReadTest, OfTwoClosesAtOnceNeitherReturnsBeforeTheDeviceIsFree) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto port = OpenCom3();
    ASSERT_NE(port, nullptr);
    auto read = StartRead(*port);
    std::atomic<int> held_after_close{0};
    std::mutex probing;  // one probe at a time: a probe holds the lock itself
    auto close_and_look = [&] {
      CloseWithin5s(*port);
      std::lock_guard one_at_a_time(probing);
      const int fd = ::open(board_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ++held_after_close;
      if (fd >= 0) ::close(fd);
    };
    std::thread other(close_and_look);
    close_and_look();
    other.join();
    EXPECT_EQ(held_after_close, 0) << "a close returned while the device was still held";
    EXPECT_TRUE(Within(read, 5s).status().Is(ErrorCode::kClosed));
  }
}

TEST_F(AsyncReadTest, AVanishedDeviceEndsTheReadAsLost) {
  auto port = OpenCom3();
  ASSERT_NE(port, nullptr);
  auto read = StartRead(*port);
  std::this_thread::sleep_for(100ms);
  board_.Hangup();
  Result<std::string> got = Within(read, 5s);
  EXPECT_TRUE(got.status().Is(ErrorCode::kDeviceLost)) << got.message();
  CloseWithin5s(*port);
}

// The gate that a port's close passes: Close wakes the readers and writers
// inside, returns once the last has left (however soon after the wake-up it
// leaves, and with a second Close waiting beside it), and releases once.
TEST(CloseGateTest, ACloseReturnsOnceTheUsersInsideHaveLeft) {
  for (const int users : {1, 3}) {
    for (const int closers : {1, 2}) {
      SCOPED_TRACE(std::to_string(users) + " users, " + std::to_string(closers) + " closes");
      testing::Watchdog bound(20s, "closes of a gate whose users leave when woken (" + std::to_string(users) +
                                       " users, " + std::to_string(closers) + " closes)");
      for (int round = 0; round < 200; ++round) {
        CloseGate gate;
        std::mutex mutex;
        std::condition_variable woken_signal;
        bool woken = false;
        std::atomic<int> entered{0};
        std::vector<std::thread> inside;
        for (int u = 0; u < users; ++u) {
          inside.emplace_back([&] {
            CloseGate::Use use(gate);
            ++entered;
            std::unique_lock lock(mutex);
            woken_signal.wait(lock, [&] { return woken; });
          });  // leaves as soon as it is woken
        }
        while (entered.load() < users) std::this_thread::yield();
        int released = 0;
        std::vector<std::thread> closing;
        for (int c = 0; c < closers; ++c) {
          closing.emplace_back([&] {
            gate.Close(
                [&] {
                  std::lock_guard lock(mutex);
                  woken = true;
                  woken_signal.notify_all();
                },
                [&] { ++released; });
          });
        }
        for (std::thread& t : closing) t.join();
        for (std::thread& t : inside) t.join();
        ASSERT_EQ(released, 1) << "round " << round;
        EXPECT_FALSE(CloseGate::Use(gate)) << "a use began after the close";
      }
    }
  }
}

}  // namespace
}  // namespace mervox::platform
