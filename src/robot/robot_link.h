#pragma once

#include "pages/pages.h"
#include "robot/robot_state.h"
#include "util/console.h"

namespace mervox::robot {

// What a robot command works with: the shared robot state, the pages
// (answers go to whichever page is connected on /ws/ipal at that moment) and
// the console for diagnostics.
struct RobotLink {
  RobotState& state;
  pages::Pages& pages;
  Console& console;
};

}  // namespace mervox::robot
