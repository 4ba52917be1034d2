#include "app/program.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/browser.h"
#include "app/diagnostics_report.h"
#include "app/service.h"
#include "app/single_instance.h"
#include "platform/console_session.h"
#include "platform/file_limit.h"
#include "platform/instance_lock.h"
#include "platform/main_loop.h"
#include "platform/process.h"
#include "platform/tool_paths.h"
#include "platform/tray.h"
#include "platform/usb_boards.h"

namespace mervox::app {

namespace {
constexpr std::chrono::seconds kHandOverLimit{3};
// How often the listener tries again while another program holds the port.
constexpr std::chrono::seconds kListenRetry{3};
// The lock that makes exactly one start of the program the service.

constexpr char kRunningTip[] = "Mervox服务正在运行";

platform::TraySettings TrayTexts(const std::filesystem::path& workdir) {
  platform::TraySettings tray;
  tray.icon_file = workdir / "icon.ico";
  tray.tool_tip = kRunningTip;
  tray.balloon_title = "Mervox服务";
  tray.start_balloon = "Mervox服务正在运行.";
  tray.click_balloon = kRunningTip;
  tray.diagnostics_entry = "诊断信息";
  tray.exit_entry = "关闭Mervox";
  return tray;
}

// Tells the user whether the service listens: the console line, and the
// tray's tool tip and balloon once there is a tray. A failure that came
// before the tray is shown on it when it comes.
class ListeningDisplay {
 public:
  explicit ListeningDisplay(Console& console) : console_(console) {}

  void Show(const ListeningState& state) {
    std::lock_guard lock(mutex_);
    const bool failed_before = last_ && !last_->listening;
    last_ = state;
    if (state.yielded) {
      console_.Print(std::string(kYieldedText) + "; not listening on " + state.address + "\n");
      ShowOnTray(state);
    } else if (!state.listening) {
      console_.Print("cannot listen on " + state.address + ": " + state.error + "; the port is held by " +
                     (state.holder.empty() ? std::string("another program") : state.holder) +
                     "; trying again every " + std::to_string(kListenRetry.count()) + " s\n");
      ShowOnTray(state);
    } else if (failed_before) {
      // The start-up lines already say that it runs; only a recovery is news.
      console_.Print("listening on " + state.address + "\n");
      ShowOnTray(state);
    }
  }

  void Attach(platform::Tray* tray) {
    std::lock_guard lock(mutex_);
    tray_ = tray;
    if (last_ && !last_->listening) ShowOnTray(*last_);
  }

  void Detach() {
    std::lock_guard lock(mutex_);
    tray_ = nullptr;
  }

  // A balloon of its own (a board without a port), under the present tip.
  void Notice(const std::string& balloon) {
    std::lock_guard lock(mutex_);
    if (tray_ != nullptr) tray_->ShowState(tip_, balloon);
  }

 private:
  void ShowOnTray(const ListeningState& state) {
    if (tray_ == nullptr) return;
    const std::string port = state.address.substr(state.address.rfind(':') + 1);
    if (state.yielded) {
      const std::string tip = std::string("Mervox服务：") + kYieldedText;
      tray_->ShowState(tip, tip);
      return;
    }
    if (state.listening) {
      tip_ = kRunningTip;
      tray_->ShowState(tip_, "Mervox服务正在运行，已开始监听端口" + port);
      return;
    }
    tip_ = "Mervox服务未能监听端口" + port + "：" +
           (state.holder.empty() ? std::string("端口被其他程序占用") : "被" + state.holder + "占用");
    tray_->ShowState(tip_, tip_ + "，正在重试");
  }

  Console& console_;
  std::mutex mutex_;
  platform::Tray* tray_ = nullptr;
  std::string tip_ = kRunningTip;
  std::optional<ListeningState> last_;
};

// The tray's diagnostics entry: the report in a file of its own, opened
// with the desktop's viewer. Off the main thread, since asking the tools
// for their versions takes a moment.
void ShowReport(Service& service, Console& console) {
  Status started = service.context().tasks.Start([&service, &console] {
    Result<std::filesystem::path> file = WriteReportFile(service.Report());
    if (!file.ok()) {
      console.Print("cannot write the diagnostics report: " + file.message() + "\n");
      return;
    }
    const std::u8string path = file->u8string();
    if (Status opened = platform::OpenWithDesktop(std::string(path.begin(), path.end())); !opened.ok()) {
      console.Print("cannot show the diagnostics report: " + opened.message() + "\n");
    }
  });
  if (!started.ok()) console.Print("cannot write the diagnostics report: " + started.message() + "\n");
}

}  // namespace

int RunProgram(std::string_view version) {
  Console console;
  ServiceOptions options;
  options.version = version;
  // The contest page opens somewhere on every desktop.
  options.browser_fallbacks = platform::BrowserFallbacks();
  options.desktop_browser = true;

  // Exactly one start takes the lock, however close together two starts come.
  Result<std::unique_ptr<platform::InstanceLock>> instance = platform::TakeInstanceLock(kInstanceLockName);
  if (instance.Is(ErrorCode::kBusy)) {
    HandOver(options.port, kHandOverLimit);
    console.Print("Mervox exists\n");
    return 0;
  }

  // Many idle page connections must not starve the listener of descriptors.
  platform::RaiseOpenFileLimit();

  std::error_code ec;
  options.workdir = std::filesystem::current_path(ec);
  options.user_files = platform::UserFilesFolder(options.workdir);

  console.Print(std::string(kPlatformName) + " " + kPlatformWebAddress + "\n");
  console.Print("Mervox服务运行中...\n");
  // A system that gives no lock at all: serve, as the only start we know of.
  if (!instance.ok()) console.Print("cannot take the single-instance lock: " + instance.message() + "\n");

  Service service(options, console);
  ListeningDisplay display(console);
  // The session at the screen serves; the first state comes before the
  // first bind, so an instance started in a session that is not active
  // never takes the port from the one that is.
  std::unique_ptr<platform::ConsoleSessionWatch> screen = platform::WatchConsoleSession(
      [&service](platform::ScreenOwner owner) { service.FollowScreen(owner); }, console);
  service.KeepListening(kListenRetry, [&display](const ListeningState& state) { display.Show(state); });

  platform::TraySettings settings = TrayTexts(options.workdir);
  settings.on_diagnostics = [&service, &console] { ShowReport(service, console); };
  settings.on_session_end = [&display, &service] {
    display.Detach();
    service.Stop();
  };
  std::unique_ptr<platform::Tray> tray = platform::ShowTray(settings, console);
  display.Attach(tray.get());
  // Boards plugged in without a port this user can open: one balloon each.
  service.WatchBoards(platform::FindPortlessBoards, [&display](const std::string& balloon) { display.Notice(balloon); });

  Status started = service.context().tasks.Start([&console, &options] { OpenContestPage(console, options); });
  if (!started.ok()) console.Print("open chrome failed: " + started.message() + "\n");

  platform::RunMainLoop();
  screen.reset();
  display.Detach();
  tray.reset();  // the icon leaves the notification area first
  service.Stop();
  return 0;
}

}  // namespace mervox::app
