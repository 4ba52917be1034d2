#pragma once

#include <array>
#include <string_view>

#include "robot/robot_link.h"

namespace mervox::robot {

// One parameter of a robot request: its key and either a fixed text or the
// page's value, which goes in byte for byte.
struct MotionParam {
  std::string_view key;
  std::string_view text;
  bool from_page = false;
};

// One robot request of a motion and whether a pause follows it. An empty
// `method` marks an unused place in a motion's list.
struct MotionCall {
  std::string_view method;
  MotionParam first;
  MotionParam second;  // none when its key is empty
  bool pause_after = false;
};

// A motion or expression command: the page's command word, and the robot
// requests it makes, in order, each with the pause after it.
struct Motion {
  std::string_view word;
  std::array<MotionCall, 4> calls;
};

// The motion whose command word is `word`, compared exactly, letter case
// included; null when there is none.
const Motion* FindMotion(std::string_view word);

// Sends the motion's requests to the robot in use, in order, dropping each
// outcome (a failed request stops neither the next one nor the pauses), and
// pauses where the motion says. The pause is what paces the page's next
// command, so that the robot can finish the motion.
void RunMotion(RobotLink& link, const Motion& motion, std::string_view value);

}  // namespace mervox::robot
