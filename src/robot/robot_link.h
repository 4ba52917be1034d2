#pragma once

#include "http/ws_slots.h"
#include "robot/robot_state.h"
#include "util/console.h"

namespace mervox::robot {

// What a robot command works with: the shared robot state, the connection
// slots (answers go to whichever page holds the robot slot at that moment)
// and the console for diagnostics.
struct RobotLink {
  RobotState& state;
  http::WsSlots& slots;
  Console& console;
};

}  // namespace mervox::robot
