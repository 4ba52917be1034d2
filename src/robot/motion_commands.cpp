// The motion and expression commands: requests to the robot in use, whose
// outcomes are dropped, each command followed by its pause. The pause is what
// paces the page's next command, so that the robot can finish the motion.

#include "robot/command_url.h"
#include "robot/commands.h"
#include "robot/raw_get.h"

namespace mervox::robot {

namespace {

// Reads the address in use anew for each request, so a command with several requests does not hold
// on to the first one's address. The outcome is dropped, and the caller goes on to its next step
// after a failure too.
void Request(RobotLink& link, std::string_view method, std::initializer_list<UrlParam> params) {
  const RobotSettings& settings = link.state.settings();
  (void)RawGet(CommandUrl(link.state.BotIP(), settings.port, method, params), settings.limits,
               &link.requests());
}

// Drops the result, so a command's remaining requests are still made whatever the pause returns.
void Pause(RobotLink& link) { (void)link.Pause(link.state.settings().pause); }

// With the motor "WRIST_LEFT" and the value "30" the request ends in
// method=motorsControl&&param="WRIST_LEFT"&&value="30".
void Motor(RobotLink& link, std::string_view motor, std::string_view value) {
  Request(link, "motorsControl", {{"param", motor}, {"value", value}});
}

void Remote(RobotLink& link, std::string_view param, std::string_view value) {
  Request(link, "remoteControl", {{"param", param}, {"value", value}});
}

// For movements without an amount: the request carries no value parameter at all, rather than an
// empty one.
void Remote(RobotLink& link, std::string_view param) { Request(link, "remoteControl", {{"param", param}}); }

}  // namespace

void DoAction(RobotLink& link, std::string_view action) {
  Request(link, "doAction", {{"action", action}});
  Pause(link);
}

void Speak(RobotLink& link, std::string_view text) {
  Request(link, "startSpeak", {{"text", text}});
  Pause(link);
}

// The pause comes from DoAction, so none is added here.
void TakePhoto(RobotLink& link) { DoAction(link, "TAKE_PHOTO"); }

void PageTurning(RobotLink& link) { DoAction(link, "TURN_BOOK"); }

// The pause stands between the two movements, which keeps the second from following at once. None
// comes after headBack, so the command returns as soon as that request is done.
void HeadNod(RobotLink& link) {
  Remote(link, "headForward");
  Pause(link);
  Remote(link, "headBack");
}

// Four requests with three pauses between them and none at the end. The two headRight requests in
// a row are separate steps, each with its own pause.
void HeadShake(RobotLink& link) {
  Remote(link, "headLeft");
  Pause(link);
  Remote(link, "headRight");
  Pause(link);
  Remote(link, "headRight");
  Pause(link);
  Remote(link, "headLeft");
}

// The face travels under the key "param", which names the motor or movement in the other requests.
void FaceMode(RobotLink& link, std::string_view face) {
  Request(link, "emoji", {{"param", face}});
  Pause(link);
}

void HeadTurnLeft(RobotLink& link, std::string_view value) {
  Remote(link, "headLeft", value);
  Pause(link);
}

void HeadTurnRight(RobotLink& link, std::string_view value) {
  Remote(link, "headRight", value);
  Pause(link);
}

// The rise commands drive the ARM_ROTATION motors; ARM_SWING belongs to the swing commands.
void LeftArmRise(RobotLink& link, std::string_view value) {
  Motor(link, "ARM_ROTATION_LEFT", value);
  Pause(link);
}

void RightArmRise(RobotLink& link, std::string_view value) {
  Motor(link, "ARM_ROTATION_RIGHT", value);
  Pause(link);
}

// The right request starts once the left one has returned, with no pause between, and a single
// pause then covers both arms. Both get the same value, unchanged.
void BothArmRise(RobotLink& link, std::string_view value) {
  Motor(link, "ARM_ROTATION_LEFT", value);
  Motor(link, "ARM_ROTATION_RIGHT", value);
  Pause(link);
}

void LeftArmSwing(RobotLink& link, std::string_view value) {
  Motor(link, "ARM_SWING_LEFT", value);
  Pause(link);
}

void RightArmSwing(RobotLink& link, std::string_view value) {
  Motor(link, "ARM_SWING_RIGHT", value);
  Pause(link);
}

// Same order as BothArmRise: left, right, then one shared pause.
void BothArmSwing(RobotLink& link, std::string_view value) {
  Motor(link, "ARM_SWING_LEFT", value);
  Motor(link, "ARM_SWING_RIGHT", value);
  Pause(link);
}

void LeftForearmRotate(RobotLink& link, std::string_view value) {
  Motor(link, "FOREARM_ROTATION_LEFT", value);
  Pause(link);
}

void RightForearmRotate(RobotLink& link, std::string_view value) {
  Motor(link, "FOREARM_ROTATION_RIGHT", value);
  Pause(link);
}

// One pause for the pair; a pause between the two requests would hold back the right forearm.
void BothForearmRotate(RobotLink& link, std::string_view value) {
  Motor(link, "FOREARM_ROTATION_LEFT", value);
  Motor(link, "FOREARM_ROTATION_RIGHT", value);
  Pause(link);
}

void LeftForearmSwing(RobotLink& link, std::string_view value) {
  Motor(link, "FOREARM_SWING_LEFT", value);
  Pause(link);
}

void RightForearmSwing(RobotLink& link, std::string_view value) {
  Motor(link, "FOREARM_SWING_RIGHT", value);
  Pause(link);
}

void BothForearmSwing(RobotLink& link, std::string_view value) {
  Motor(link, "FOREARM_SWING_LEFT", value);
  Motor(link, "FOREARM_SWING_RIGHT", value);
  Pause(link);
}

// The wrist motor names carry no ROTATION part, unlike those of the arms and forearms.
void LeftWristRotate(RobotLink& link, std::string_view value) {
  Motor(link, "WRIST_LEFT", value);
  Pause(link);
}

void RightWristRotate(RobotLink& link, std::string_view value) {
  Motor(link, "WRIST_RIGHT", value);
  Pause(link);
}

// Unlike the other two-sided commands, the wrists take no pause at all.
void BothWristRotate(RobotLink& link, std::string_view value) {
  Motor(link, "WRIST_LEFT", value);
  Motor(link, "WRIST_RIGHT", value);
}

// The wheels are moved through remoteControl, like the head, and not through motorsControl; the
// page's value goes along unchanged.
void WheelForward(RobotLink& link, std::string_view value) {
  Remote(link, "goForward", value);
  Pause(link);
}

void WheelBackward(RobotLink& link, std::string_view value) {
  Remote(link, "goBack", value);
  Pause(link);
}

// The wheel turns use turnLeft and turnRight; headLeft and headRight move the head.
void WheelTurnLeft(RobotLink& link, std::string_view value) {
  Remote(link, "turnLeft", value);
  Pause(link);
}

void WheelTurnRight(RobotLink& link, std::string_view value) {
  Remote(link, "turnRight", value);
  Pause(link);
}

}  // namespace mervox::robot
