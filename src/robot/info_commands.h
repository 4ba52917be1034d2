#pragma once

#include <string_view>

#include "robot/robot_link.h"

namespace mervox::robot {

// The robot commands that answer the page. Each runs to its end in the
// calling thread; answers reach the page on the robot slot, or nobody.

// Points the link at `address` and asks for the robot's information text;
// the page gets that text, or "error". An address that is no plain host or
// names no robot's address (this machine, a group) is "error", sent nowhere
// and not kept.
void ConnectRobot(RobotLink& link, std::string_view address);
// Asks the robot at `address` for its information and forgets the known text;
// the page gets "success", or "error". The address in use stays.
void DisconnectRobot(RobotLink& link, std::string_view address);
// Refreshes the information text from the robot in use; the text, or "error".
void Heartbeat(RobotLink& link);
// Sends the last information text, also when it is empty.
void RobotInfo(RobotLink& link);

}  // namespace mervox::robot
