#pragma once

#include <chrono>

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
  // The page connection's own stop, below the service's: a page replaced by
  // a newer one ends the command it was running. None: only the service's.
  RequestStop* cancel = nullptr;

  RequestStop& requests() const { return cancel ? *cancel : state.requests(); }
  // Whether the command has been called off (its page was replaced): it then
  // sends no more answers.
  bool cancelled() const { return cancel && cancel->stopped(); }
  // The pause between requests; false at once when the service stops or the
  // command has been called off.
  bool Pause(std::chrono::milliseconds duration) const {
    if (!cancel) return state.Wait(duration);
    return cancel->Sleep(duration) && !state.ShuttingDown();
  }
};

}  // namespace mervox::robot
