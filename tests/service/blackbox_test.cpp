// The real program, started as a user starts it: in its installation
// folder, on port 20190, with a stand-in browser first on PATH.

#include <atomic>
#include <fstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "app/single_instance.h"
#include "platform/process_list.h"
#include "serial/pty.h"
#include "support/child_process.h"
#include "support/client.h"
#include "support/temp_dir.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
constexpr std::uint16_t kPort = 20190;
constexpr char kLaunch[] = "https://www.mervox.com/contest\n";
// The start-up lines; a program with the tray built in says that it has no
// display here.
constexpr char kStartLines[] =
    "Mervox https://www.mervox.com\nMervox服务运行中...\n"
#ifdef MERVOX_QT_TRAY
    "no graphical session: running without a tray icon\n"
#endif
    ;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (app::CountInstances(platform::ProcessImageNames()) > 0) {
      GTEST_SKIP() << "another MervoxService runs on this machine; stop it to run these tests";
    }
    std::filesystem::create_directories(bin_dir());
    const auto browser = bin_dir() / "google-chrome";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << launches_file().string() << "'\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  }

  std::filesystem::path install() const { return dir_.path() / "install folder"; }
  std::filesystem::path bin_dir() const { return dir_.path() / "bin"; }
  std::filesystem::path launches_file() const { return dir_.path() / "launches"; }

  std::unique_ptr<ChildProcess> Start(const std::string& log_name) {
    std::filesystem::create_directories(install());
    const char* path = std::getenv("PATH");
    return std::make_unique<ChildProcess>(std::vector<std::string>{MERVOX_SERVICE_EXE}, install(),
                                          std::map<std::string, std::string>{
                                              {"PATH", bin_dir().string() + ":" + (path ? path : "/usr/bin:/bin")},
                                              {"DISPLAY", ""},
                                              {"WAYLAND_DISPLAY", ""}},
                                          dir_.path() / log_name);
  }

  std::string Launches(std::size_t expected) const {
    std::string text;
    for (int i = 0; i < 250; ++i) {
      std::ifstream in(launches_file());
      text.assign(std::istreambuf_iterator<char>(in), {});
      if (text.size() >= expected * std::string(kLaunch).size()) break;
      std::this_thread::sleep_for(20ms);
    }
    return text;
  }

  TempDir dir_;
};

TEST_F(Program, StartsServesHandsOverAndEndsOnSignal) {
  auto first = Start("first.log");
  ASSERT_TRUE(first->started());
  ASSERT_TRUE(WaitListening(kPort, 5s));
  first->WaitForOutput(kStartLines, 5s);
  EXPECT_EQ(first->Output(), kStartLines);
  EXPECT_EQ(Launches(1), kLaunch);  // once by itself at start

  HttpReply banner = HttpRequest(kPort, "GET", "/");
  EXPECT_EQ(banner.body, "Mervox Service for the Mervox platform, https://www.mervox.com");
  EXPECT_EQ(HttpRequest(kPort, "GET", "/x").status, 302u);

  // A second start hands over to the running one and ends.
  auto second = Start("second.log");
  EXPECT_EQ(second->WaitExit(10s), std::optional<int>(0));
  EXPECT_EQ(second->Output(), "Mervox exists\n");
  EXPECT_EQ(Launches(2), std::string(kLaunch) + kLaunch);

  first->Signal(SIGTERM);
  EXPECT_EQ(first->WaitExit(10s), std::optional<int>(0));
}

// SIGTERM while a "send" waits on a board that stopped reading: the port
// closes first, so the program ends at once (well before the write's own
// stall limit) and with exit code 0.
TEST_F(Program, EndsOnSignalWhileAWriteWaitsOnABoard) {
  Pty board;  // never read: its buffers fill and the write waits
  std::filesystem::create_directories(install() / "ports");
  std::filesystem::create_symlink(board.slave_path(), install() / "ports" / "COM3");
  auto program = Start("write.log");
  ASSERT_TRUE(WaitListening(kPort, 5s));
  ASSERT_EQ(PostForm(kPort, "/device/serial/open", R"({"port":"COM3","baud":"9600"})").body, "open port success");

  const std::string big_send = R"({"cmd":")" + std::string(4 << 20, 'x') + R"("})";
  std::atomic<bool> sending{false}, answered{false};
  std::thread sender([&] {
    sending = true;
    try {
      (void)PostForm(kPort, "/device/serial/send", big_send);
    } catch (const std::exception&) {
      // The program ended under the request: what is looked at is its end.
    }
    answered = true;
  });
  while (!sending) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(1s);  // the write is waiting on the full terminal by now
  EXPECT_FALSE(answered) << "the send was answered before the signal";
  program->Signal(SIGTERM);
  const std::optional<int> code = program->WaitExit(2s);
  sender.join();
  ASSERT_TRUE(code.has_value()) << "still running 2 s after SIGTERM\n" << program->Output();
  EXPECT_EQ(*code, 0) << program->Output();
}

TEST_F(Program, KeepsRunningWhenThePortIsTaken) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), kPort));
  auto program = Start("taken.log");
  ASSERT_TRUE(program->WaitForOutput(kStartLines, 10s));
  EXPECT_FALSE(program->WaitExit(1s).has_value());
  EXPECT_EQ(program->Output(), kStartLines);
  program->Signal(SIGINT);
  EXPECT_EQ(program->WaitExit(10s), std::optional<int>(0));
}

TEST_F(Program, SecondInstanceWithNobodyListeningStillEnds) {
  // The first "instance" is a process of another program with our name.
  TempDir other;
  const auto fake = other.path() / "MervoxService";
  std::filesystem::copy_file("/bin/sleep", fake);
  ChildProcess impostor({fake.string(), "30"}, other.path(), {}, other.path() / "log");
  ASSERT_TRUE(impostor.started());
  std::this_thread::sleep_for(100ms);

  auto second = Start("second.log");
  EXPECT_EQ(second->WaitExit(10s), std::optional<int>(0));
  EXPECT_EQ(second->Output(), "Mervox exists\n");
  EXPECT_EQ(Launches(0), "");
  impostor.Signal(SIGKILL);
}

}  // namespace
}  // namespace mervox::testing
