#pragma once

#include <string_view>

#include "robot/robot_link.h"

namespace mervox::robot {

// The robot's commands. Each runs to its end in the calling thread, requests
// and pauses included; answers reach the page on the robot slot, or nobody.
// Values from the page are put into the request byte for byte.

// Points the link at `address` and asks for the robot's information text;
// the page gets that text, or "error".
void ConnectRobot(RobotLink& link, std::string_view address);
// Asks the robot at `address` for its information and forgets the known text;
// the page gets "success", or "error". The address in use stays.
void DisconnectRobot(RobotLink& link, std::string_view address);
// Refreshes the information text from the robot in use; the text, or "error".
void Heartbeat(RobotLink& link);
// Sends the last information text, also when it is empty.
void RobotInfo(RobotLink& link);

// Motion and expression commands: requests to the robot in use, outcomes
// dropped, each followed by its pause.
void DoAction(RobotLink& link, std::string_view action);
void Speak(RobotLink& link, std::string_view text);
void TakePhoto(RobotLink& link);
void PageTurning(RobotLink& link);
void HeadNod(RobotLink& link);
void HeadShake(RobotLink& link);
void FaceMode(RobotLink& link, std::string_view face);
void HeadTurnLeft(RobotLink& link, std::string_view value);
void HeadTurnRight(RobotLink& link, std::string_view value);
void LeftArmRise(RobotLink& link, std::string_view value);
void RightArmRise(RobotLink& link, std::string_view value);
void BothArmRise(RobotLink& link, std::string_view value);
void LeftArmSwing(RobotLink& link, std::string_view value);
void RightArmSwing(RobotLink& link, std::string_view value);
void BothArmSwing(RobotLink& link, std::string_view value);
void LeftForearmRotate(RobotLink& link, std::string_view value);
void RightForearmRotate(RobotLink& link, std::string_view value);
void BothForearmRotate(RobotLink& link, std::string_view value);
void LeftForearmSwing(RobotLink& link, std::string_view value);
void RightForearmSwing(RobotLink& link, std::string_view value);
void BothForearmSwing(RobotLink& link, std::string_view value);
void LeftWristRotate(RobotLink& link, std::string_view value);
void RightWristRotate(RobotLink& link, std::string_view value);
void BothWristRotate(RobotLink& link, std::string_view value);
void WheelForward(RobotLink& link, std::string_view value);
void WheelBackward(RobotLink& link, std::string_view value);
void WheelTurnLeft(RobotLink& link, std::string_view value);
void WheelTurnRight(RobotLink& link, std::string_view value);

}  // namespace mervox::robot
