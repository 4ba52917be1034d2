// The diagnostics report, at GET /status and through the function the tray's
// entry calls, after a page, a board and a tool run; the listener that waits
// for a held port; the bounded memory behind the report.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>

#include "app/diagnostics_report.h"
#include "serial_e2e/service_fixture.h"
#include "toolchain/last_run.h"
#include "util/base64.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

void WriteStandIn(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

class ReportTest : public ServiceTest {};

TEST_F(ReportTest, ShowsThePageTheBoardTheToolRunAndTheConsole) {
  WriteStandIn(workdir_.path() / "arduino/arduino-builder",
               "if [ \"$1\" = -version ]; then echo 'Arduino Builder 1.6.1'; exit 0; fi\n"
               "i=1; while [ $i -le 60 ]; do echo \"builder line $i\"; i=$((i+1)); done\n");
  Board("COM3");

  WsClient device_page;
  ASSERT_TRUE(ConnectPage(device_page, "/ws/device"));
  ASSERT_EQ(Open("COM3", "115200"), "open port success");
  WsClient code_page;
  ASSERT_TRUE(code_page.Connect(port(), "/ws/code"));
  ASSERT_TRUE(code_page.Send(R"({"cmd":"compile","data":"void setup(){}"})"));
  // No HEX file: the stand-in compile fails, as far as the page hears.
  const std::string failed = Base64Encode("Compile Failed!");
  bool compiled = false;
  while (auto message = code_page.Receive(20s)) {
    if (message->data == failed) {
      compiled = true;
      break;
    }
  }
  ASSERT_TRUE(compiled) << console_text();

  // The tools' versions are asked in the background: a slow answer shows in
  // a later report.
  HttpReply status = HttpRequest(port(), "GET", "/status");
  for (int i = 0; i < 100 && status.body.find("Arduino Builder 1.6.1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    status = HttpRequest(port(), "GET", "/status");
  }
  ASSERT_EQ(status.status, 200u);
  EXPECT_EQ(status.Header("cache-control"), "no-store");
  const std::string& report = status.body;
  EXPECT_THAT(report, HasSubstr("Mervox Service diagnostics report\n"));
  EXPECT_THAT(report, HasSubstr("Working folder: " + workdir_.path().string() + "\n"));
  EXPECT_THAT(report, HasSubstr("Listening on 127.0.0.1:"));
  EXPECT_THAT(report, HasSubstr("http://localhost:*\n"));
  EXPECT_THAT(report, ::testing::ContainsRegex("/ws/device: open since [0-9-]+ [0-9:.]+, origin http://localhost:8000\n"));
  EXPECT_THAT(report, ::testing::ContainsRegex("/ws/code: open since "));
  EXPECT_THAT(report, HasSubstr("/ws/ipal: not open\n"));
  EXPECT_THAT(report, HasSubstr("Held: COM3 at 115200 baud"));
  EXPECT_THAT(report, HasSubstr("  COM3  " + std::filesystem::canonical(boards_["COM3"]->slave_path()).string()));
  EXPECT_THAT(report, HasSubstr("arduino/arduino-builder: present; Arduino Builder 1.6.1\n"));
  EXPECT_THAT(report, HasSubstr("arduino/hardware/tools/avr/bin/avrdude: MISSING\n"));
  EXPECT_THAT(report, HasSubstr("Address in use: none yet (default 192.168.1.100)\n"));
  EXPECT_THAT(report, HasSubstr("Command: arduino/arduino-builder -compile"));
  EXPECT_THAT(report, HasSubstr("the tool ended\nLast 50 lines:\n  builder line 11\n"));
  EXPECT_THAT(report, HasSubstr("  builder line 60\n"));
  EXPECT_THAT(report, Not(HasSubstr("builder line 10\n")));
  EXPECT_THAT(report, ::testing::ContainsRegex("[0-9:.]+  WsScratch WebSocket connected.\n"));
  // What a page sent appears only where the console lines already showed it.
  EXPECT_THAT(report.substr(0, report.find("\n== Console\n")), Not(HasSubstr("void setup")));

  // What the tray's entry writes and opens.
  Result<std::filesystem::path> file = app::WriteReportFile(service_->Report());
  ASSERT_TRUE(file.ok()) << file.message();
  // The temporary folder is shared: the report is this user's alone.
  EXPECT_EQ(std::filesystem::status(*file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ifstream in(*file);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(*file);
  EXPECT_THAT(written, HasSubstr("Held: COM3 at 115200 baud"));
  EXPECT_THAT(written, HasSubstr("origin http://localhost:8000\n"));
  EXPECT_THAT(written, HasSubstr("avrdude: MISSING\n"));
}

TEST_F(ReportTest, FollowsTheRulesOfEveryRoute) {
  // Typed into the address bar: a top-level navigation.
  EXPECT_EQ(HttpRequest(port(), "GET", "/status", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}}).status,
            200u);
  // Another site's page, and another host name (DNS rebinding).
  EXPECT_EQ(HttpRequest(port(), "GET", "/status", {{"Sec-Fetch-Site", "cross-site"}}).status, 403u);
  EXPECT_EQ(HttpRequest(port(), "GET", "/status", {{"Origin", "https://evil.example"}}).status, 403u);
  EXPECT_EQ(HttpRequest(port(), "GET", "/status", {{"Host", "evil.example:" + std::to_string(port())}}).status, 403u);
  EXPECT_EQ(HttpRequest(port(), "POST", "/status").status, 405u);
}

TEST(ListenKeeper, WaitsForAHeldPortNamesItsHolderAndThenListens) {
  boost::asio::io_context io;
  auto holder = std::make_unique<boost::asio::ip::tcp::acceptor>(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  const std::uint16_t port = holder->local_endpoint().port();

  Workdir workdir;
  Console console([](std::string_view) {});
  app::ServiceOptions options;
  options.port = port;
  options.workdir = workdir.path();
  app::Service service(options, console);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<app::ListeningState> states;
  service.KeepListening(100ms, [&](const app::ListeningState& state) {
    std::lock_guard lock(mutex);
    states.push_back(state);
    changed.notify_all();
  });
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0].listening);
    EXPECT_EQ(states[0].address, "127.0.0.1:" + std::to_string(port));
    EXPECT_THAT(states[0].holder, HasSubstr("(pid " + std::to_string(::getpid()) + ")"));
  }
  EXPECT_THAT(service.Report(), HasSubstr("NOT listening on 127.0.0.1:" + std::to_string(port)));

  holder.reset();  // the other program ends
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return states.back().listening; }))
        << "still not listening after the port was freed";
  }
  EXPECT_TRUE(WaitListening(port, 5s));
  EXPECT_EQ(HttpRequest(port, "GET", "/").status, 200u);
  EXPECT_THAT(service.Report(), HasSubstr("Listening on 127.0.0.1:" + std::to_string(port) + " since"));
  service.Stop();
}

TEST(ConsoleRing, KeepsTheLastThousandLinesWithTheirTimes) {
  Console console([](std::string_view) {});
  const auto before = std::chrono::system_clock::now();
  for (int n = 0; n < 1500; ++n) {
    // Some lines come in pieces; only whole lines are kept.
    if (n % 7 == 0) {
      console.Print("line ");
      console.Print(std::to_string(n) + "\n");
    } else {
      console.Print("line " + std::to_string(n) + "\n");
    }
  }
  console.Print("two\nlines\nand a partial");
  console.Print(std::string(5000, 'x') + "\n");
  std::vector<ConsoleLine> lines = console.Recent();
  ASSERT_EQ(lines.size(), Console::kKeptLines);
  EXPECT_EQ(lines.front().text, "line 503");
  EXPECT_EQ(lines[lines.size() - 4].text, "line 1499");
  EXPECT_EQ(lines[lines.size() - 3].text, "two");
  EXPECT_EQ(lines[lines.size() - 2].text, "lines");
  EXPECT_EQ(lines.back().text, "and a partial" + std::string(Console::kKeptLineBytes - 13, 'x'));
  EXPECT_GE(lines.front().time, before);
  EXPECT_LE(lines.back().time, std::chrono::system_clock::now());
}

TEST(LastToolRun, KeepsItsLastFiftyLinesAndANewerRunReplacesIt) {
  toolchain::LastToolRun record;
  const std::uint64_t first = record.Begin({"tool", "-a"});
  std::vector<std::string> lines;
  for (int n = 1; n <= 120; ++n) lines.push_back("l" + std::to_string(n));
  record.Lines(first, lines);
  std::optional<toolchain::ToolRunFacts> facts = record.Get();
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->ended);
  ASSERT_EQ(facts->last_lines.size(), 50u);
  EXPECT_EQ(facts->last_lines.front(), "l71");
  EXPECT_EQ(facts->last_lines.back(), "l120");

  const std::uint64_t second = record.Begin({"other"});
  record.Lines(first, {"late line of the first run"});
  record.End(first, toolchain::RunEnd::kExited);
  record.End(second, toolchain::RunEnd::kTimeLimit);
  facts = record.Get();
  EXPECT_EQ(facts->args, std::vector<std::string>{"other"});
  EXPECT_TRUE(facts->last_lines.empty());
  EXPECT_TRUE(facts->ended);
  EXPECT_EQ(facts->how, toolchain::RunEnd::kTimeLimit);
}

}  // namespace
}  // namespace mervox::testing
