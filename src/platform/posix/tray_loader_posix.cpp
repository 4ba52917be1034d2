#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "platform/posix/gui_loop.h"
#include "platform/posix/program_file.h"
#include "platform/qt/tray_module.h"
#include "platform/tray.h"

namespace mervox::platform {

namespace {

// The loaded module's entry points. Qt cannot be unloaded, so a module once
// loaded stays for the process's life, like the toolkit state it holds.
struct TrayModule {
  qt::ShowTrayEntry show = nullptr;
  qt::RunGuiLoopEntry run = nullptr;
};

TrayModule& Module() {
  static TrayModule module;
  return module;
}

std::filesystem::path ModulePath() {
  const std::filesystem::path exe = posix::ProgramFile();
  return (exe.empty() ? std::filesystem::path(".") : exe.parent_path()) / qt::kTrayModuleFile;
}

}  // namespace

std::unique_ptr<Tray> ShowTray(const TraySettings& settings, Console& console) {
  const qt::DisplayKind display = qt::ReachableDisplay(qt::DisplayEnvironment::FromProcess());
  if (display == qt::DisplayKind::kNone) {
    console.Print("no graphical session: running without a tray icon\n");
    return nullptr;
  }
  TrayModule& module = Module();
  if (!module.show) {
    const std::filesystem::path path = ModulePath();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      console.Print("Cannot load the tray module: " + std::string(why ? why : path.string()) + "\n");
      return nullptr;
    }
    auto show = reinterpret_cast<qt::ShowTrayEntry>(::dlsym(handle, qt::kShowTrayEntry));
    auto run = reinterpret_cast<qt::RunGuiLoopEntry>(::dlsym(handle, qt::kRunGuiLoopEntry));
    if (!show || !run) {
      console.Print("Cannot load the tray module: " + path.string() + " lacks its entry points\n");
      return nullptr;
    }
    module = {show, run};
  }
  return std::unique_ptr<Tray>(module.show(settings, console, display));
}

namespace posix {

bool RunGuiLoop() {
  const TrayModule& module = Module();
  return module.run && module.run();
}

}  // namespace posix

}  // namespace mervox::platform
