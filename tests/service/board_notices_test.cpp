// The user hears once of each board without a port: a balloon when it is
// plugged in (or found at start), again only after it went and came back;
// the report lists every such board with its cause and fix.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/board_notices.h"
#include "app/diagnostics_report.h"
#include "app/service.h"
#include "support/temp_dir.h"

namespace mervox::app {
namespace {

using platform::PortlessBoard;
using platform::PortlessCause;

const PortlessBoard kClone{"1a86:7523", "CH340/CH341 USB serial", PortlessCause::kNoDriver, "", "/sys/bus/usb/devices/1-2"};
const PortlessBoard kTaken{"10c4:ea60", "CP210x USB serial", PortlessCause::kClaimed, "brltty", "/sys/bus/usb/devices/1-3"};

TEST(BoardNotices, EachBoardGetsOneBalloonUntilItGoesAndComesBack) {
  std::vector<std::vector<PortlessBoard>> looks = {
      {kClone}, {kClone}, {kClone, kTaken}, {kTaken}, {kClone, kTaken}, {}};
  std::size_t look = 0;
  std::vector<std::string> balloons;
  BoardNotices notices([&] { return looks[look++]; }, [&](const std::string& text) { balloons.push_back(text); });
  std::vector<std::size_t> counts;
  for (std::size_t i = 0; i < looks.size(); ++i) {
    notices.Look();
    counts.push_back(balloons.size());
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 2, 2, 3, 3}));
  ASSERT_EQ(balloons.size(), 3u);
  EXPECT_EQ(balloons[0], balloons[2]) << "the clone plugged in again";
  EXPECT_EQ(balloons[0].rfind("检测到开发板（CH340/CH341 USB serial，USB 1a86:7523），但没有可用的串口：", 0), 0u)
      << balloons[0];
  EXPECT_NE(balloons[1].find("brltty"), std::string::npos) << balloons[1];
  // The shell cuts a balloon's text at 255 UTF-16 units.
  for (const std::string& balloon : balloons) EXPECT_LT(balloon.size(), 255u * 2) << balloon;
}

TEST(BoardNotices, TheReportNamesEachBoardItsCauseAndTheFix) {
  ReportFacts facts;
  facts.serial.portless = {kClone, kTaken};
  const std::string report = FormatReport(facts);
  const std::string clone_line = "  " + PortlessReportLine(kClone) + "\n";
  EXPECT_NE(report.find("Boards without a port:\n" + clone_line), std::string::npos) << report;
  EXPECT_NE(report.find("  USB 10c4:ea60  CP210x USB serial: taken by brltty; "), std::string::npos) << report;

  ReportFacts none;
  EXPECT_NE(FormatReport(none).find("Boards without a port: none\n"), std::string::npos);
}

#ifndef _WIN32
// The service looks at start, and again when the kernel tells of a device
// change (here a change notice that the test asks the kernel for).
TEST(BoardNotices, TheServiceLooksAtStartAndAfterEachDeviceChange) {
  using namespace std::chrono_literals;
  Console quiet([](std::string_view) {});
  testing::TempDir dir;
  ServiceOptions options;
  options.port = 0;
  options.workdir = dir.path();
  Service service(options, quiet);

  std::mutex mutex;
  std::condition_variable told;
  std::vector<PortlessBoard> plugged_in = {kClone};
  std::vector<std::string> balloons;
  service.WatchBoards(
      [&] {
        std::lock_guard lock(mutex);
        return plugged_in;
      },
      [&](const std::string& text) {
        std::lock_guard lock(mutex);
        balloons.push_back(text);
        told.notify_all();
      });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(told.wait_for(lock, 10s, [&] { return balloons.size() == 1; })) << "no look at start";
  plugged_in.push_back(kTaken);
  lock.unlock();

  std::ofstream notice("/sys/class/tty/ptmx/uevent");
  if (!notice) GTEST_SKIP() << "cannot ask the kernel for a device notice here (needs root)";
  notice << "change\n";
  notice.close();
  lock.lock();
  EXPECT_TRUE(told.wait_for(lock, 10s, [&] { return balloons.size() == 2; })) << "no look after a device change";
}
#endif

}  // namespace
}  // namespace mervox::app
