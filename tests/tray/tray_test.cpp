// The tray on a Linux desktop, proven over its real protocols: an X server
// (Xvfb), a private D-Bus session bus, a stand-in panel that owns the
// StatusNotifierWatcher and the notification service and plays the user,
// and the real program; on an X desktop without such a panel, a real X tray
// host (trayer) that docks the icon over XEmbed. Without a display the
// program runs as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/child_process.h"
#include "support/client.h"
#include "support/own_machine.h"
#include "support/temp_dir.h"

#ifdef MERVOX_XCB
#include <xcb/xcb.h>
#endif

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;

// With root, a machine of the tests' own: their port and lock are theirs.
[[maybe_unused]] ::testing::Environment* const kOwnMachine =
    ::testing::AddGlobalTestEnvironment(new OwnMachine(/*required=*/false));
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kToolTip = "Mervox服务正在运行";
const std::string kExitEntry = "关闭Mervox";
const std::string kDiagnosticsEntry = "诊断信息";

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
// which ASan's strict string check reports; Qt's own objects that live until
// the end are no leaks of ours; ThreadSanitizer cannot see the locking inside
// libraries that were not built for it.
std::map<std::string, std::string> QtSanitizerSettings() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const char* tsan = std::getenv("TSAN_OPTIONS");
  return {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":strict_string_checks=0"},
          {"LSAN_OPTIONS", "suppressions=" MERVOX_SOURCE_DIR "/tests/tray/qt.lsan-suppressions"},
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

#ifdef MERVOX_XCB
// A connection to an X server, asked as any other client would ask.
class XClient {
 public:
  explicit XClient(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {}
  ~XClient() { xcb_disconnect(connection_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool connected() const { return xcb_connection_has_error(connection_) == 0; }

  bool TraySelectionOwned() {
    const std::string name = "_NET_SYSTEM_TRAY_S0";
    auto* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return false;
    auto* owner = xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom->atom), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    std::free(atom);
    return owned;
  }

  // The class (WM_CLASS) of the top-level window that holds a shown window
  // of `client_class` inside it, or empty: a docked icon lives inside the
  // host's window, where the X server alone put it.
  std::string HostHolding(const std::string& client_class) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    for (xcb_window_t top : Children(root)) {
      if (HoldsShown(top, client_class)) return Class(top);
    }
    return {};
  }

 private:
  std::vector<xcb_window_t> Children(xcb_window_t window) {
    std::vector<xcb_window_t> children;
    if (auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr)) {
      const xcb_window_t* first = xcb_query_tree_children(tree);
      children.assign(first, first + xcb_query_tree_children_length(tree));
      std::free(tree);
    }
    return children;
  }

  bool HoldsShown(xcb_window_t window, const std::string& client_class) {
    for (xcb_window_t child : Children(window)) {
      if (Class(child) == client_class && Viewable(child)) return true;
      if (HoldsShown(child, client_class)) return true;
    }
    return false;
  }

  bool Viewable(xcb_window_t window) {
    auto* attributes =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
  }

  // WM_CLASS is "instance\0class\0".
  std::string Class(xcb_window_t window) {
    std::string value;
    if (auto* property = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr)) {
      value.assign(static_cast<const char*>(xcb_get_property_value(property)),
                   static_cast<std::size_t>(xcb_get_property_value_length(property)));
      std::free(property);
    }
    const std::size_t end = value.find('\0');
    if (end == std::string::npos) return {};
    const std::size_t class_end = value.find('\0', end + 1);
    return value.substr(end + 1, class_end == std::string::npos ? std::string::npos : class_end - end - 1);
  }

  xcb_connection_t* connection_;
};
#endif

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(install());
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_directories(runtime_dir());
    std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
    std::ofstream(dir_.path() / "bin" / "google-chrome") << "#!/bin/sh\n";
    std::filesystem::permissions(dir_.path() / "bin" / "google-chrome", std::filesystem::perms::owner_all);
    // The desktop's viewer: records what it was asked to open.
    std::ofstream(dir_.path() / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '"
                                                     << viewed_file().string() << "'\n";
    std::filesystem::permissions(dir_.path() / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  }

  void TearDown() override {
    program_.reset();
    End(host_);
    End(panel_);
    End(bus_);
    End(x_server_);
  }

  std::filesystem::path install() const { return dir_.path() / "install"; }
  std::filesystem::path runtime_dir() const { return dir_.path() / "run"; }
  std::filesystem::path viewed_file() const { return dir_.path() / "viewed"; }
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

  void StartPanel(const std::string& exit_entry, const std::string& tool_tip = kToolTip) {
    panel_ = std::make_unique<ChildProcess>(std::vector<std::string>{MERVOX_STAND_IN_PANEL, tool_tip, exit_entry},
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
  std::unique_ptr<ChildProcess> x_server_, bus_, panel_, host_, program_;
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
  // The diagnostics entry, then the exit entry, which ends the program and
  // takes the icon away.
  EXPECT_THAT(seen, HasSubstr("\nmenu " + kDiagnosticsEntry + "\nmenu " + kExitEntry + "\nclicked\nunregistered\n"));
  EXPECT_THAT(program_->Output(), Not(HasSubstr("tray")));
}

TEST_F(TrayTest, TheDiagnosticsEntryOpensTheReportWithTheDesktopsViewer) {
  if (!StartXServer() || !StartBus()) GTEST_SKIP() << "needs Xvfb and dbus-daemon";
  WriteIcon();
  StartPanel(kDiagnosticsEntry);
  StartProgram(display_);
  ASSERT_TRUE(panel_->WaitForOutput("clicked\n", 90s)) << panel_->Output() << program_->Output();
  ASSERT_TRUE(WaitFor(viewed_file(), 30s)) << program_->Output();
  std::string viewed;
  for (int i = 0; i < 100 && viewed.empty(); ++i) {
    std::ifstream in(viewed_file());
    std::getline(in, viewed);
    if (viewed.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(viewed.empty());
  std::ifstream report(viewed);
  const std::string text((std::istreambuf_iterator<char>(report)), {});
  EXPECT_THAT(text, HasSubstr("Mervox Service diagnostics report\n"));
  EXPECT_THAT(text, HasSubstr("Listening on 127.0.0.1:20190"));
  std::filesystem::remove(viewed);
  EXPECT_FALSE(program_->WaitExit(0ms)) << program_->Output();  // the entry does not end the program
  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->WaitExit(20s), 0) << program_->Output();
  EXPECT_EQ(panel_->WaitExit(20s), 0) << panel_->Output();
}

// Another program holds the port: the tool tip says so and names it; once
// it is gone, the service listens and the tray says that too. The second
// panel is the desktop's panel restarted: the icon comes back to it.
TEST_F(TrayTest, TheTraySaysWhenThePortIsHeldAndWhenItListensAgain) {
  if (!StartXServer() || !StartBus()) GTEST_SKIP() << "needs Xvfb and dbus-daemon";
  WriteIcon();
  boost::asio::io_context io;
  auto holder = std::make_unique<boost::asio::ip::tcp::acceptor>(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 20190));
  ::fcntl(holder->native_handle(), F_SETFD, FD_CLOEXEC);  // not the program's to inherit
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  const std::string held_tip =
      "Mervox服务未能监听端口20190：被" + comm + " (pid " + std::to_string(::getpid()) + ")占用";
  StartPanel("no such entry", held_tip);
  StartProgram(display_);
  ASSERT_TRUE(panel_->WaitForOutput("tooltip " + held_tip + "\n", 60s)) << panel_->Output() << program_->Output();
  // The balloon says it too; the panel prints it once it has clicked the icon.
  EXPECT_TRUE(panel_->WaitForOutput("|Mervox服务|" + held_tip, 30s)) << panel_->Output();
  EXPECT_THAT(program_->Output(), HasSubstr("cannot listen on 127.0.0.1:20190: "));
  EXPECT_NE(panel_->WaitExit(20s), std::optional<int>(0));  // it found no such entry

  StartPanel(kExitEntry);
  ASSERT_TRUE(panel_->WaitForOutput("registered\n", 60s)) << panel_->Output() << program_->Output();
  holder.reset();
  EXPECT_EQ(panel_->WaitExit(60s), 0) << panel_->Output() << program_->Output();
  EXPECT_THAT(panel_->Output(), HasSubstr("|Mervox服务|Mervox服务正在运行，已开始监听端口20190\n"));
  EXPECT_THAT(program_->Output(), HasSubstr("listening on 127.0.0.1:20190\n"));
  EXPECT_EQ(program_->WaitExit(20s), 0) << program_->Output();
}

TEST_F(TrayTest, EndSignalsEndTheTrayProgramInOrder) {
  if (!StartXServer() || !StartBus()) GTEST_SKIP() << "needs Xvfb and dbus-daemon";
  WriteIcon();
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    StartPanel("no such entry");
    StartProgram(display_);
    ASSERT_TRUE(panel_->WaitForOutput("menu " + kExitEntry + "\n", 60s)) << panel_->Output() << program_->Output();
    ASSERT_TRUE(program_->started());
    program_->Signal(signal);
    EXPECT_EQ(program_->WaitExit(20s), 0) << signal << ": " << program_->Output();
    End(panel_);
  }
}

// An X desktop whose panel has only the XEmbed tray: a session bus without
// a StatusNotifierWatcher, and trayer owning the tray selection before the
// program starts (as a desktop's panel does).
TEST_F(TrayTest, AnXTrayHostDocksTheIconAndSigtermEndsTheProgram) {
#ifndef MERVOX_XCB
  GTEST_SKIP() << "built without xcb (libxcb1-dev)";
#else
  const std::string trayer = Which("trayer");
  if (trayer.empty()) GTEST_SKIP() << "needs trayer, an X tray host (Debian package trayer)";
  if (!StartXServer() || !StartBus()) GTEST_SKIP() << "needs Xvfb and dbus-daemon";
  WriteIcon();
  host_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{trayer, "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32"},
      dir_.path(), std::map<std::string, std::string>{{"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", bus_address()}},
      dir_.path() / "trayer.log");
  XClient x(display_);
  ASSERT_TRUE(x.connected()) << display_;
  const auto host_deadline = std::chrono::steady_clock::now() + 30s;
  while (!x.TraySelectionOwned() && std::chrono::steady_clock::now() < host_deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(x.TraySelectionOwned()) << "trayer did not take the tray: " << host_->Output();

  StartProgram(display_);
  std::string host;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((host = x.HostHolding("MervoxService")).empty() && std::chrono::steady_clock::now() < deadline &&
         !program_->WaitExit(0ms)) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(host, "trayer") << program_->Output();
  EXPECT_THAT(program_->Output(), Not(HasSubstr("tray")));

  ASSERT_FALSE(program_->WaitExit(0ms)) << program_->Output();
  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->WaitExit(20s), 0) << program_->Output();
#endif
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
