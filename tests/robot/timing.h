#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "robot/stand_in_robot.h"

namespace mervox::testing {

// Checks the pacing of a command: `pauses[i]` pauses after request i, the
// last entry counting up to `finished`, the moment the command returned.
// Pauses are never shorter than asked; `slack` allows for a busy machine.
inline void ExpectPacing(const std::vector<StandInRobot::Request>& requests, StandInRobot::Clock::time_point finished,
                         const std::vector<int>& pauses, std::chrono::milliseconds pause,
                         std::chrono::milliseconds slack) {
  ASSERT_EQ(requests.size(), pauses.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto next = i + 1 < requests.size() ? requests[i + 1].at : finished;
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(next - requests[i].at);
    const auto expected = pause * pauses[i];
    EXPECT_GE(gap, expected - std::chrono::milliseconds(5)) << "after request " << i;
    EXPECT_LT(gap, expected + slack) << "after request " << i;
  }
}

}  // namespace mervox::testing
