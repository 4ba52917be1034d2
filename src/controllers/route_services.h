#pragma once

#include <filesystem>
#include <functional>

#include "http/ws_slots.h"
#include "util/console.h"

namespace mervox::serial {
class SerialLink;
}
namespace mervox::toolchain {
class OutputSlot;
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
  serial::SerialLink& serial;
  toolchain::OutputSlot& output;
  robot::RobotState& robot;
  toolchain::ToolRuns& tool_runs;  // the build and flash tools that run
  // Starts the browser on the contest page in the background; returns at once.
  std::function<void()> open_browser;
};

}  // namespace mervox::controllers
