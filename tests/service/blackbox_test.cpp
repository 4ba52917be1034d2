// The real program, started as a user starts it: in its installation
// folder, on port 20190, with a stand-in browser first on PATH.

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include "serial/pty.h"
#include "support/child_process.h"
#include "support/client.h"
#include "support/own_machine.h"
#include "support/temp_dir.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
constexpr std::uint16_t kPort = 20190;

// With root, a machine of the tests' own: their port and lock are theirs.
[[maybe_unused]] ::testing::Environment* const kOwnMachine =
    ::testing::AddGlobalTestEnvironment(new OwnMachine(/*required=*/false));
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

TEST_F(Program, WaitsForAPortHeldByAnotherListenerAndSaysWhoHoldsIt) {
  boost::asio::io_context io;
  auto holder = std::make_unique<boost::asio::ip::tcp::acceptor>(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), kPort));
  // The program must not inherit the other program's socket.
  ::fcntl(holder->native_handle(), F_SETFD, FD_CLOEXEC);
  auto program = Start("taken.log");
  const std::string failure = "cannot listen on 127.0.0.1:20190: ";
  ASSERT_TRUE(program->WaitForOutput(failure, 10s)) << program->Output();
  const std::string output = program->Output();
  const std::string first_lines = "Mervox https://www.mervox.com\nMervox服务运行中...\n" + failure;
  EXPECT_EQ(output.substr(0, first_lines.size()), first_lines);
  EXPECT_NE(output.find("the port is held by "), std::string::npos) << output;
  EXPECT_NE(output.find("(pid " + std::to_string(::getpid()) + "); trying again every 3 s\n"), std::string::npos)
      << output;
  EXPECT_FALSE(program->WaitExit(0ms).has_value());

  holder.reset();  // the other program ends: the service binds on its next try
  EXPECT_TRUE(program->WaitForOutput("listening on 127.0.0.1:20190\n", 10s)) << program->Output();
  ASSERT_TRUE(WaitListening(kPort, 5s));
  EXPECT_EQ(HttpRequest(kPort, "GET", "/").status, 200u);
  program->Signal(SIGINT);
  EXPECT_EQ(program->WaitExit(10s), std::optional<int>(0));
}

TEST_F(Program, AProcessOfAnotherProgramWithOurNameDoesNotStopTheService) {
  TempDir other;
  const auto impostor_file = other.path() / "MervoxService";
  std::filesystem::copy_file("/bin/sleep", impostor_file);
  ChildProcess impostor({impostor_file.string(), "30"}, other.path(), {}, other.path() / "log");
  ASSERT_TRUE(impostor.started());

  auto program = Start("program.log");
  EXPECT_TRUE(WaitListening(kPort, 10s)) << program->Output();
  EXPECT_EQ(Launches(1), kLaunch);
  program->Signal(SIGHUP);  // the session ends
  EXPECT_EQ(program->WaitExit(10s), std::optional<int>(0));
  impostor.Signal(SIGKILL);
}

TEST_F(Program, SecondInstanceWithNobodyListeningStillEnds) {
  // Another start holds the lock and does not listen (yet).
  Result<std::unique_ptr<platform::InstanceLock>> lock = platform::TakeInstanceLock("MervoxService");
  ASSERT_TRUE(lock.ok()) << lock.message();
  auto second = Start("second.log");
  EXPECT_EQ(second->WaitExit(10s), std::optional<int>(0));
  EXPECT_EQ(second->Output(), "Mervox exists\n");
  EXPECT_EQ(Launches(0), "");
}

TEST_F(Program, OfTwoStartsAtTheSameMomentExactlyOneServes) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::unique_ptr<ChildProcess> starts[] = {Start("a" + std::to_string(attempt) + ".log"),
                                              Start("b" + std::to_string(attempt) + ".log")};
    // One of them hands over and ends; which one is chance.
    ChildProcess* serving = nullptr;
    ChildProcess* ended = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 2; ++i) {
        if (starts[i]->WaitExit(0ms).has_value()) {
          ended = starts[i].get();
          serving = starts[1 - i].get();
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(ended, nullptr) << "neither start ended: " << starts[0]->Output() << starts[1]->Output();
    EXPECT_EQ(ended->WaitExit(0ms), std::optional<int>(0));
    EXPECT_EQ(ended->Output(), "Mervox exists\n");
    ASSERT_TRUE(WaitListening(kPort, 10s)) << serving->Output();
    EXPECT_FALSE(serving->WaitExit(0ms).has_value()) << serving->Output();
    serving->Signal(SIGTERM);
    ASSERT_EQ(serving->WaitExit(10s), std::optional<int>(0)) << serving->Output();
  }
}

}  // namespace
}  // namespace mervox::testing
