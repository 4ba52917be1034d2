#pragma once

#include "app/service_options.h"
#include "http/ws_slots.h"
#include "util/console.h"
#include "util/task_group.h"

namespace mervox::serial {
class SerialLink;
}  // namespace mervox::serial
namespace mervox::toolchain {
class ToolRuns;
}  // namespace mervox::toolchain
namespace mervox::robot {
class RobotState;
}

namespace mervox::app {

// The process-wide state of one service, as its handlers reach it.
struct ServiceContext {
  const ServiceOptions& options;
  Console& console;
  http::WsSlots& ws;
  serial::SerialLink& serial;
  robot::RobotState& robot;
  TaskGroup& tasks;  // background tasks: serial pumps, browser launches
  toolchain::ToolRuns& tool_runs;
};

}  // namespace mervox::app
