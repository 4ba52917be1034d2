#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/browser_gate.h"
#include "app/listening.h"
#include "app/tool_versions.h"
#include "pages/page_log.h"
#include "platform/serial_port.h"
#include "platform/usb_boards.h"
#include "toolchain/last_run.h"
#include "util/console.h"

namespace mervox::app {

// What the report says of serial ports. Gathered without opening any port:
// opening one would reset a board (DTR) and take it from its user.
struct SerialFacts {
  struct HeldPort {
    std::string name;
    unsigned baud = 0;
    std::optional<std::uint64_t> bytes_in;  // none: not counted
    std::optional<std::uint64_t> bytes_out;
  };
  std::optional<HeldPort> held;
  std::vector<platform::SerialDeviceInfo> present;
  // USB boards and adapters plugged in that have no port a page could list.
  std::vector<platform::PortlessBoard> portless;
};
using SerialFactsProvider = std::function<SerialFacts()>;

// One file of the installation that the tools need, and for a program its
// version line.
struct ToolCheck {
  std::string path;  // relative to the installation folder
  bool present = false;
  std::string version;  // empty: not asked, or no answer
};

// Everything the report shows, gathered at one moment.
struct ReportFacts {
  std::string version;
  std::string system;
  std::filesystem::path workdir;
  std::filesystem::path user_files;  // the user's own: sketch, build folder, script
  std::chrono::system_clock::time_point written;
  ListeningState listening;
  std::chrono::milliseconds retry_period{0};
  std::vector<std::string> allowed_origins;
  std::array<std::optional<pages::PageLog::Entry>, 3> pages;  // by pages::Page
  BrowserGateFacts browser_gate;
  SerialFacts serial;
  std::vector<ToolCheck> tools;
  std::string robot_address;          // the one in use; empty: none yet
  std::string robot_default_address;  // used when a page gives none
  std::optional<toolchain::ToolRunFacts> last_run;
  std::vector<ConsoleLine> console;
  std::uint64_t console_dropped = 0;  // lines that standard output did not take
};

// The report as plain UTF-8 text.
std::string FormatReport(const ReportFacts& facts);

// Checks each tool file of the installation in `workdir`, with what
// `versions` knows of each program's version; never waits for a tool.
std::vector<ToolCheck> CheckToolchain(const std::filesystem::path& workdir, ToolVersions& versions);

// Writes `report` to a new file, readable by this user only, in the user's
// temporary folder; gives its path.
Result<std::filesystem::path> WriteReportFile(const std::string& report);

}  // namespace mervox::app
