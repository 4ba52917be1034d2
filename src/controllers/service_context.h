#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "http/page_connections.h"
#include "pages/page_log.h"
#include "util/console.h"
#include "util/task_group.h"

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

// The process-wide state of one service, as its handlers and the program's
// start-up reach it; each handler takes only the parts it uses. Everything
// here outlives the route table.
struct ServiceContext {
  // The installation folder: tools run in it, port names resolve against it.
  std::filesystem::path workdir;
  // The user's own folder for what the compile and flash write.
  std::filesystem::path user_files;
  Console& console;
  http::PageConnections& page_connections;
  pages::PageLog& page_log;  // which page holds each endpoint, for the report
  serial::SerialLink& serial;
  robot::RobotState& robot;
  toolchain::ToolRuns& tool_runs;  // the build and flash tools that run
  TaskGroup& tasks;                // background tasks: browser launches
  // Starts the browser on the contest page in the background; returns at once.
  std::function<void()> open_browser;
  // The diagnostics report as text.
  std::function<std::string()> report;
};

}  // namespace mervox::controllers
