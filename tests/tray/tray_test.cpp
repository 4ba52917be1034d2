// The tray on a Linux desktop, proven over its real protocols: an X server
// (Xvfb), a private D-Bus session bus, a stand-in panel that owns the
// StatusNotifierWatcher and the notification service and plays the user,
// and the real program. Without a display the program runs as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/single_instance.h"
#include "platform/process_list.h"
#include "support/child_process.h"
#include "support/client.h"
#include "support/temp_dir.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kToolTip = "Mervox服务正在运行";
const std::string kExitEntry = "关闭Mervox";

// The program's full path along PATH, or empty.
std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

bool WaitFor(const std::filesystem::path& path, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Ends a helper program in order, so that it cleans up after itself.
// The sanitizers' settings for a program that runs Qt: libxkbcommon-x11
// hands strndup a buffer without a final zero byte, which is allowed but
// which ASan's strict string check reports; ThreadSanitizer cannot see the
// locking inside libraries that were not built for it.
std::map<std::string, std::string> QtSanitizerSettings() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const char* tsan = std::getenv("TSAN_OPTIONS");
  return {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":strict_string_checks=0"},
          {"TSAN_OPTIONS", std::string(tsan ? tsan : "") +
                               ":suppressions=" MERVOX_SOURCE_DIR "/tests/tray/qt.tsan-suppressions"}};
}

std::map<std::string, std::string> Merged(std::map<std::string, std::string> a,
                                          const std::map<std::string, std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// One that has ended already is not signalled: its number may be another's.
void End(std::unique_ptr<ChildProcess>& child) {
  if (child && child->started() && !child->WaitExit(0ms)) {
    child->Signal(SIGTERM);
    child->WaitExit(5s);
  }
  child.reset();
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (app::CountInstances(platform::ProcessImageNames()) > 0)
      GTEST_SKIP() << "another MervoxService runs on this machine; stop it to run these tests";
    std::filesystem::create_directories(install());
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_directories(runtime_dir());
    std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
    std::ofstream(dir_.path() / "bin" / "google-chrome") << "#!/bin/sh\n";
    std::filesystem::permissions(dir_.path() / "bin" / "google-chrome", std::filesystem::perms::owner_all);
  }

  void TearDown() override {
    program_.reset();
    End(panel_);
    End(bus_);
    End(x_server_);
  }

  std::filesystem::path install() const { return dir_.path() / "install"; }
  std::filesystem::path runtime_dir() const { return dir_.path() / "run"; }
  // D-Bus addresses escape every byte outside a few safe ones.
  std::string bus_address() const {
    std::string address = "unix:path=";
    for (unsigned char c : (dir_.path() / "bus").string()) {
      if (std::isalnum(c) || std::string_view("-_/.\\*").find(static_cast<char>(c)) != std::string_view::npos) {
        address.push_back(static_cast<char>(c));
      } else {
        static const char kHex[] = "0123456789abcdef";
        address += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    return address;
  }

  // An X server on a display number that no one else on this machine uses.
  bool StartXServer() {
    const std::string xvfb = Which("Xvfb");
    if (xvfb.empty()) return false;
    for (int n = 90 + static_cast<int>(::getpid() % 400);; ++n) {
      if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
          std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
        continue;
      display_ = ":" + std::to_string(n);
      break;
    }
    x_server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{xvfb, display_, "-nolisten", "tcp", "-screen", "0", "640x480x24"}, dir_.path(),
        std::map<std::string, std::string>{}, dir_.path() / "xvfb.log");
    if (WaitFor("/tmp/.X11-unix/X" + display_.substr(1))) return true;
    ADD_FAILURE() << "no X server on " << display_ << ": " << x_server_->Output();
    return false;
  }

  bool StartBus() {
    const std::string dbus_daemon = Which("dbus-daemon");
    if (dbus_daemon.empty()) return false;
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{dbus_daemon, "--session", "--nofork", "--address=" + bus_address()}, dir_.path(),
        std::map<std::string, std::string>{}, dir_.path() / "bus.log");
    if (WaitFor(dir_.path() / "bus")) return true;
    ADD_FAILURE() << "no session bus: " << bus_->Output();
    return false;
  }

  void StartPanel(const std::string& exit_entry) {
    panel_ = std::make_unique<ChildProcess>(std::vector<std::string>{MERVOX_STAND_IN_PANEL, kToolTip, exit_entry},
                                            dir_.path(),
                                            Merged(QtSanitizerSettings(), {{"DBUS_SESSION_BUS_ADDRESS", bus_address()}}),
                                            dir_.path() / "panel.log");
    ASSERT_TRUE(panel_->WaitForOutput("ready\n", 10s)) << panel_->Output();
  }

  void WriteIcon() {
    ChildProcess writer({MERVOX_STAND_IN_PANEL, "--write-icon", (install() / "icon.ico").string()}, dir_.path(),
                        QtSanitizerSettings(), dir_.path() / "icon.log");
    ASSERT_EQ(writer.WaitExit(10s), 0) << writer.Output();
  }

  void StartProgram(const std::string& display) {
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> env = QtSanitizerSettings();
    env.insert({{"DISPLAY", display},
                {"WAYLAND_DISPLAY", ""},
                {"XDG_RUNTIME_DIR", runtime_dir().string()},
                {"DBUS_SESSION_BUS_ADDRESS", bus_address()},
                {"PATH", (dir_.path() / "bin").string() + ":" + (path ? path : "/usr/bin")}});
    program_ = std::make_unique<ChildProcess>(std::vector<std::string>{MERVOX_SERVICE_EXE}, install(), env,
                                              dir_.path() / "program.log");
    ASSERT_TRUE(program_->started());
  }

  TempDir dir_{"mervox tray"};
  std::string display_;
  std::unique_ptr<ChildProcess> x_server_, bus_, panel_, program_;
};

TEST_F(TrayTest, ThePanelSeesTheIconItsBalloonsAndMenuAndItsExitEndsTheProgram) {
  if (!StartXServer() || !StartBus()) GTEST_SKIP() << "needs Xvfb and dbus-daemon";
  WriteIcon();
  StartPanel(kExitEntry);
  StartProgram(display_);

  EXPECT_EQ(panel_->WaitExit(90s), 0) << panel_->Output() << program_->Output();
  EXPECT_EQ(program_->WaitExit(20s), 0) << program_->Output();

  const std::string seen = panel_->Output();
  EXPECT_THAT(seen, HasSubstr("registered\nicon 32x32"));
  // The start balloon carries the full stop and the information icon.
  EXPECT_THAT(seen, HasSubstr("balloon dialog-information|Mervox服务|Mervox服务正在运行.\n"));
  EXPECT_THAT(seen, HasSubstr("tooltip " + kToolTip + "\n"));
  // The click balloon has none; over D-Bus an image goes only by name.
  EXPECT_THAT(seen, ::testing::ContainsRegex("balloon [^|]*\\|Mervox服务\\|Mervox服务正在运行\n"));
  // Exactly one entry, which ends the program and takes the icon away.
  EXPECT_THAT(seen, HasSubstr("\nmenu " + kExitEntry + "\nclicked\nunregistered\n"));
  EXPECT_THAT(program_->Output(), Not(HasSubstr("tray")));
}

TEST_F(TrayTest, EndSignalsEndTheTrayProgramInOrder) {
  if (!StartXServer() || !StartBus()) GTEST_SKIP() << "needs Xvfb and dbus-daemon";
  WriteIcon();
  for (int signal : {SIGTERM, SIGINT}) {
    StartPanel("no such entry");
    StartProgram(display_);
    ASSERT_TRUE(panel_->WaitForOutput("menu " + kExitEntry + "\n", 60s)) << panel_->Output() << program_->Output();
    ASSERT_TRUE(program_->started());
    program_->Signal(signal);
    EXPECT_EQ(program_->WaitExit(20s), 0) << signal << ": " << program_->Output();
    End(panel_);
  }
}

TEST_F(TrayTest, WithoutADisplayTheProgramRunsAsBeforeAndSaysSo) {
  // No display at all, and one that nothing answers (Qt would abort there).
  for (const std::string& display : {std::string(), ":" + std::to_string(500 + ::getpid() % 400)}) {
    StartProgram(display);
    ASSERT_TRUE(program_->WaitForOutput("no graphical session: running without a tray icon\n", 20s))
        << display << ": " << program_->Output();
    program_->Signal(SIGTERM);
    EXPECT_EQ(program_->WaitExit(20s), 0) << display << ": " << program_->Output();
  }
}

}  // namespace
}  // namespace mervox::testing
