#include "app/program.h"

#include <chrono>
#include <filesystem>

#include "app/browser.h"
#include "app/service.h"
#include "app/single_instance.h"
#include "platform/file_limit.h"
#include "platform/main_loop.h"
#include "platform/process_list.h"

namespace mervox::app {

namespace {
constexpr std::chrono::seconds kHandOverLimit{3};
}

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

  ServiceContext& context = service.context();
  context.tasks.Start([&context] { RunChrome(context.console, context.options); });

  platform::RunMainLoop();
  service.Stop();
  return 0;
}

}  // namespace mervox::app
