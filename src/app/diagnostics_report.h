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
#include "pages/page_log.h"
#include "platform/serial_port.h"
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
};
using SerialFactsProvider = std::function<SerialFacts()>;

// One file of the installation that the tools need, and for a program its
// version line.
struct ToolCheck {
  std::string path;  // relative to the installation folder
  bool present = false;
  std::string version;  // empty: not asked, or no answer in time
};

// Everything the report shows, gathered at one moment.
struct ReportFacts {
  std::string version;
  std::string system;
  std::filesystem::path workdir;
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
};

// The report as plain UTF-8 text.
std::string FormatReport(const ReportFacts& facts);

// Checks each tool file of the installation in `workdir`, and asks the
// programs for their version, each within `limit`.
std::vector<ToolCheck> CheckToolchain(const std::filesystem::path& workdir, std::chrono::milliseconds limit);

// Writes `report` to a new file, readable by this user only, in the user's
// temporary folder; gives its path.
Result<std::filesystem::path> WriteReportFile(const std::string& report);

}  // namespace mervox::app
