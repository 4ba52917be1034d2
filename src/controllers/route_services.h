#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "http/ws_slots.h"
#include "pages/page_log.h"
#include "util/console.h"

namespace mervox::serial {
class SerialLink;
}
namespace mervox::toolchain {
class ToolRuns;
}  // namespace mervox::toolchain
namespace mervox::robot {
class RobotState;
}

namespace mervox::controllers {

// What the route table hands to its handlers; each handler takes only the
// parts it uses. Everything here outlives the route table.
struct RouteServices {
  // The installation folder: tools run in it, port names resolve against it.
  std::filesystem::path workdir;
  Console& console;
  http::WsSlots& ws;
  pages::PageLog& page_log;  // which page holds each endpoint, for the report
  serial::SerialLink& serial;
  robot::RobotState& robot;
  toolchain::ToolRuns& tool_runs;  // the build and flash tools that run
  // Starts the browser on the contest page in the background; returns at once.
  std::function<void()> open_browser;
  // The diagnostics report as text; may take a few seconds (it asks the
  // tools for their versions).
  std::function<std::string()> report;
};

}  // namespace mervox::controllers
