// The real program with its standard output on a pipe that nobody reads (a
// terminal paused with Ctrl-S, a hung log reader): it serves on, answers
// /status, and ends promptly at SIGTERM. The test runs itself again in
// network, PID and mount namespaces of its own, with a private /tmp, so that
// the program's port and lock are its own (root needed; skipped otherwise).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/client.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
constexpr std::uint16_t kPort = 20190;

// Runs this test again inside namespaces of its own; false when this is
// that run.
bool RanInOwnNamespaces() {
  if (std::getenv("MERVOX_IN_OWN_NAMESPACES")) return false;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string command =
      "MERVOX_IN_OWN_NAMESPACES=1 unshare --net --pid --fork --mount-proc sh -c "
      "'mount -t tmpfs tmpfs /tmp && ip link set lo up && exec \"$0\" --gtest_filter=" +
      std::string(test->test_suite_name()) + "." + test->name() + "' '" + self + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << "the run in namespaces of its own failed (its output is above)";
  return true;
}

TEST(BlockedConsole, AStandardOutputThatNobodyReadsHoldsNothingUp) {
  if (!std::getenv("MERVOX_IN_OWN_NAMESPACES") && ::geteuid() != 0) GTEST_SKIP() << "needs root for its namespaces";
  if (RanInOwnNamespaces()) return;
  TempDir dir;
  const auto install = dir.path() / "install";
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(install);
  std::filesystem::create_directories(bin);
  {
    // The browser that the program opens at start.
    FILE* browser = std::fopen((bin / "google-chrome").c_str(), "w");
    ASSERT_NE(browser, nullptr);
    std::fputs("#!/bin/sh\nexit 0\n", browser);
    std::fclose(browser);
    std::filesystem::permissions(bin / "google-chrome", std::filesystem::perms::owner_all);
  }
  const auto fifo = dir.path() / "stdout";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Open for reading and never read: the program's writes fill the pipe.
  const int unread = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(unread, 0);
  ChildProcess program({MERVOX_SERVICE_EXE}, install, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"PATH", bin.string() + ":/usr/bin:/bin"}},
                       fifo);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(WaitListening(kPort, 10s));

  // Each message is a console line of its own; this one is far more than
  // the pipe holds.
  WsClient page;
  ASSERT_TRUE(page.Connect(kPort, "/ws/code"));
  const std::string compile = R"({"cmd":"compile","data":")" + std::string(512 * 1024, 'x') + R"("})";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(page.Send(compile));
    std::optional<WsClient::Message> reply = page.Receive(10s);
    ASSERT_TRUE(reply) << "compile " << i + 1 << " got no reply";
    EXPECT_EQ(reply->data, Base64Encode("ERROR: arduino not found!"));
  }

  HttpReply status = HttpRequest(kPort, "GET", "/status");
  EXPECT_EQ(status.status, 200u);
  EXPECT_NE(status.body.find("WsCode: {\"cmd\":\"compile\""), std::string::npos) << "the report keeps the lines";
  EXPECT_NE(status.body.find("lines that standard output did not take were dropped there"), std::string::npos)
      << status.body.substr(status.body.find("== Console"));

  program.Signal(SIGTERM);
  const std::optional<int> code = program.WaitExit(5s);
  ASSERT_TRUE(code.has_value()) << "still running 5 s after SIGTERM";
  EXPECT_EQ(*code, 0);
  // What the pipe took begins with the start-up lines.
  char start[64] = {};
  ASSERT_GT(::read(unread, start, sizeof start - 1), 0);
  EXPECT_EQ(std::string(start).rfind("Mervox https://www.mervox.com\n", 0), 0u) << start;
  ::close(unread);
}

}  // namespace
}  // namespace mervox::testing
