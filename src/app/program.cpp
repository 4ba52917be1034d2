#include "app/program.h"

#include <chrono>
#include <filesystem>

#include "app/browser.h"
#include "app/service.h"
#include "app/single_instance.h"
#include "platform/file_limit.h"
#include "platform/main_loop.h"
#include "platform/process_list.h"
#include "platform/tray.h"

namespace mervox::app {

namespace {
constexpr std::chrono::seconds kHandOverLimit{3};

platform::TraySettings TrayTexts(const std::filesystem::path& workdir) {
  platform::TraySettings tray;
  tray.icon_file = workdir / "icon.ico";
  tray.tool_tip = "Mervox服务正在运行";
  tray.balloon_title = "Mervox服务";
  tray.start_balloon = "Mervox服务正在运行.";
  tray.click_balloon = "Mervox服务正在运行";
  tray.exit_entry = "关闭Mervox";
  return tray;
}
}  // namespace

int RunProgram() {
  Console console;
  ServiceOptions options;

  if (CountInstances(platform::ProcessImageNames()) > 1) {
    HandOver(options.port, kHandOverLimit);
    console.Print("Mervox exists\n");
    return 0;
  }

  // Many idle page connections must not starve the listener of descriptors.
  platform::RaiseOpenFileLimit();

  std::error_code ec;
  options.workdir = std::filesystem::current_path(ec);

  console.Print(std::string(kPlatformName) + " " + kPlatformWebAddress + "\n");
  console.Print("Mervox服务运行中...\n");

  Service service(options, console);
  // A port that another program holds leaves the program running without
  // a listener; nothing is shown.
  (void)service.Start();

  std::unique_ptr<platform::Tray> tray = platform::ShowTray(TrayTexts(options.workdir), console);

  ServiceContext& context = service.context();
  if (Status started = context.tasks.Start([&context] { RunChrome(context.console, context.options); }); !started)
    console.Print("open chrome failed: " + started.message() + "\n");

  platform::RunMainLoop();
  tray.reset();  // the icon leaves the notification area first
  service.Stop();
  return 0;
}

}  // namespace mervox::app
