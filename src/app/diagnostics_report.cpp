#include "app/diagnostics_report.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "app/board_notices.h"
#include "platform/serial_access.h"
#include "platform/temp_file.h"
#include "platform/tool_paths.h"
#include "toolchain/cmd.h"
#include "toolchain/layout.h"

namespace mervox::app {

namespace {

using platform::NativePath;
using platform::NativeProgram;
namespace layout = toolchain::layout;

// How long a report waits for the tools it is the first to ask.
constexpr std::chrono::milliseconds kFreshAnswers{50};

// "2026-12-15 03:50:00.123 UTC"-style times, without the zone (the header says it).
std::string Time(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  char with_millis[40];
  std::snprintf(with_millis, sizeof with_millis, "%s.%03d", text, static_cast<int>(millis));
  return with_millis;
}

std::string Seconds(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

std::string HowEnded(const toolchain::ToolRunFacts& run) {
  if (!run.ended) return "still running";
  switch (run.how) {
    case toolchain::RunEnd::kExited: return "the tool ended";
    case toolchain::RunEnd::kNotStarted: return "the tool could not be started";
    case toolchain::RunEnd::kTimeLimit: return "ended at its time limit";
    case toolchain::RunEnd::kStopped: return "ended because the service stopped";
  }
  return "unknown";
}

std::string Quoted(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    if (arg.find_first_of(" \t\"") == std::string::npos && !arg.empty()) {
      line += arg;
    } else {
      line += '"' + arg + '"';
    }
  }
  return line;
}

void Heading(std::ostringstream& out, const char* title) { out << "\n== " << title << "\n"; }

}  // namespace

std::vector<ToolCheck> CheckToolchain(const std::filesystem::path& workdir, ToolVersions& versions) {
  struct Item {
    std::string path;
    std::vector<std::string> version_args;  // after the program; empty: no program
  };
  const std::vector<Item> items = {
      {NativeProgram(layout::kBuilder), {"-version"}},
      {NativePath(layout::kHardware), {}},
      {NativePath(layout::kBuilderTools), {}},
      {NativePath(layout::kLibraries), {}},
      {NativeProgram(layout::kAvrdude), {"-?"}},
      {NativePath(layout::kAvrdudeConfig), {}},
      {NativeProgram(layout::kPython), {"--version"}},
      {NativePath(layout::kUflash), {}},
      {NativePath(layout::kMicrobitRuntime), {}},
      {std::string(platform::kDriverInstaller), {}},
      {std::string(platform::kComTool), {}},
  };
  std::vector<ToolCheck> checks;
  for (const Item& item : items) {
    ToolCheck check;
    check.path = item.path;
    std::error_code ec;
    check.present = std::filesystem::exists(workdir / item.path, ec);
    if (check.present && !item.version_args.empty()) check.version = versions.Get(item.path, item.version_args);
    checks.push_back(std::move(check));
  }
  // A tool that answers at once is in the report that first asked it.
  versions.WaitForAnswers(kFreshAnswers);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (checks[i].present && !items[i].version_args.empty()) {
      checks[i].version = versions.Get(items[i].path, items[i].version_args);
    }
  }
  return checks;
}

namespace {

void Header(std::ostringstream& out, const ReportFacts& f) {
  out << "Mervox Service diagnostics report\n";
  out << "Written: " << Time(f.written) << " (all times UTC)\n";
  out << "Version: " << f.version << "\n";
  out << "System: " << f.system << "\n";
  out << "Working folder: " << f.workdir.string() << "\n";
  if (!f.user_files.empty() && f.user_files != f.workdir) {
    out << "This user's files (sketch, build folder, script): " << platform::PathText(f.user_files) << "\n";
  }
}

void ListeningSection(std::ostringstream& out, const ReportFacts& f) {
  Heading(out, "Listening");
  if (f.listening.listening) {
    out << "Listening on " << f.listening.address << " since " << Time(f.listening.since) << "\n";
    return;
  }
  out << "NOT listening on " << f.listening.address;
  if (f.listening.since != std::chrono::system_clock::time_point()) out << " since " << Time(f.listening.since);
  out << "\n";
  if (f.listening.yielded) {
    // Another session is at the screen; nothing here to retry.
    out << "Screen: " << kYieldedText << "\n";
    return;
  }
  if (!f.listening.error.empty()) out << "Error: " << f.listening.error << "\n";
  out << "Port held by: " << (f.listening.holder.empty() ? "(the system does not tell)" : f.listening.holder) << "\n";
  if (f.retry_period.count() > 0) out << "Trying again every " << Seconds(f.retry_period) << "\n";
}

void PagesSection(std::ostringstream& out, const ReportFacts& f) {
  Heading(out, "Allowed origins");
  for (const std::string& origin : f.allowed_origins) out << origin << "\n";

  Heading(out, "Page connections");
  for (std::size_t i = 0; i < f.pages.size(); ++i) {
    out << pages::EndpointPath(pages::kAllPages[i]) << ": ";
    if (f.pages[i]) {
      out << "open since " << Time(f.pages[i]->since) << ", origin "
          << (f.pages[i]->origin.empty() ? "(none)" : f.pages[i]->origin) << "\n";
    } else {
      out << "not open\n";
    }
  }

  Heading(out, "Browsers' local-network gate");
  out << FormatBrowserGate(f.browser_gate, Time);
}

void SerialSection(std::ostringstream& out, const SerialFacts& serial) {
  Heading(out, "Serial ports");
  if (serial.held) {
    auto count = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string("not counted"); };
    out << "Held: " << serial.held->name << " at " << serial.held->baud << " baud, bytes in "
        << count(serial.held->bytes_in) << ", bytes out " << count(serial.held->bytes_out) << "\n";
  } else {
    out << "Held: none\n";
  }
  out << "Present:" << (serial.present.empty() ? " none\n" : "\n");
  for (const platform::SerialDeviceInfo& d : serial.present) {
    out << "  " << d.name << "  " << d.device_path;
    if (!d.usb_vendor_id.empty()) out << "  USB " << d.usb_vendor_id << ":" << d.usb_product_id;
    if (!d.serial_number.empty()) out << "  serial number " << d.serial_number;
    if (!d.driver.empty()) out << "  driver " << d.driver;
    out << "\n";
    if (!d.accessible) out << "    this user may not open it: " << platform::kSerialAccessFix << "\n";
  }
  out << "Boards without a port:" << (serial.portless.empty() ? " none\n" : "\n");
  for (const platform::PortlessBoard& board : serial.portless) out << "  " << PortlessReportLine(board) << "\n";
}

void ToolsSection(std::ostringstream& out, const ReportFacts& f) {
  Heading(out, "Toolchain");
  for (const ToolCheck& tool : f.tools) {
    out << tool.path << ": " << (tool.present ? "present" : "MISSING");
    if (!tool.version.empty()) out << "; " << tool.version;
    out << "\n";
  }

  Heading(out, "Robot");
  out << "Address in use: " << (f.robot_address.empty() ? "none yet" : f.robot_address) << " (default "
      << f.robot_default_address << ")\n";

  Heading(out, "Last tool run");
  if (!f.last_run) {
    out << "none since the start\n";
    return;
  }
  out << "Command: " << Quoted(f.last_run->args) << "\n";
  out << "Started: " << Time(f.last_run->start) << ", " << (f.last_run->ended ? "took " : "running for ")
      << Seconds(f.last_run->duration) << ", " << HowEnded(*f.last_run) << "\n";
  out << "Last " << f.last_run->last_lines.size() << " lines:\n";
  for (const std::string& line : f.last_run->last_lines) out << "  " << line << "\n";
}

void ConsoleSection(std::ostringstream& out, const ReportFacts& f) {
  Heading(out, "Console");
  if (f.console_dropped > 0) {
    out << f.console_dropped << " lines that standard output did not take were dropped there"
        << " (the lines below are kept either way).\n";
  }
  out << "The last " << f.console.size() << " lines:\n";
  for (const ConsoleLine& line : f.console) out << Time(line.time) << "  " << line.text << "\n";
}

}  // namespace

std::string FormatReport(const ReportFacts& f) {
  std::ostringstream out;
  Header(out, f);
  ListeningSection(out, f);
  PagesSection(out, f);
  SerialSection(out, f.serial);
  ToolsSection(out, f);
  ConsoleSection(out, f);
  return out.str();
}

Result<std::filesystem::path> WriteReportFile(const std::string& report) {
  return platform::WriteNewTempFile("MervoxService-report-", ".txt", report);
}

}  // namespace mervox::app
