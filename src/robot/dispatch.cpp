#include "robot/dispatch.h"

#include <array>

#include "robot/commands.h"
#include "robot/discovery.h"

namespace mervox::robot {

namespace {

struct Command {
  std::string_view name;
  void (*run)(RobotLink& link, std::string_view value);
};

// Commands that take no value ignore the page's.
template <void (*Operation)(RobotLink&)>
void WithoutValue(RobotLink& link, std::string_view) {
  Operation(link);
}

constexpr std::array<Command, 33> kCommands = {{
    {"scan-robot", WithoutValue<ScanRobot>},
    {"connect-robot", ConnectRobot},
    {"disconnect-robot", DisconnectRobot},
    {"robot-info", WithoutValue<RobotInfo>},
    {"heartbeat", WithoutValue<Heartbeat>},
    {"head-nod", WithoutValue<HeadNod>},
    {"head-shake", WithoutValue<HeadShake>},
    {"face-mode", FaceMode},
    {"head-turn-left", HeadTurnLeft},
    {"head-turn-right", HeadTurnRight},
    {"left-arm-rise", LeftArmRise},
    {"right-arm-rise", RightArmRise},
    {"both-arm-rise", BothArmRise},
    {"both-arm-swing", BothArmSwing},
    {"both-forearm-rotate", BothForearmRotate},
    {"both-forearm-swing", BothForearmSwing},
    {"both-wrist-rotate", BothWristRotate},
    {"left-arm-swing", LeftArmSwing},
    {"right-arm-swing", RightArmSwing},
    {"left-forearm-rotate", LeftForearmRotate},
    {"right-forearm-rotate", RightForearmRotate},
    {"left-forearm-swing", LeftForearmSwing},
    {"right-forearm-swing", RightForearmSwing},
    {"left-wrist-rotate", LeftWristRotate},
    {"right-wrist-rotate", RightWristRotate},
    {"wheel-forward", WheelForward},
    {"wheel-backward", WheelBackward},
    {"wheel-turn-left", WheelTurnLeft},
    {"wheel-turn-right", WheelTurnRight},
    {"action", DoAction},
    {"speak", Speak},
    {"take-photo", WithoutValue<TakePhoto>},
    {"page-turning", WithoutValue<PageTurning>},
}};

}  // namespace

bool RunBotAction(RobotLink& link, const BotAction& action) {
  for (const Command& command : kCommands) {
    if (command.name == action.Cmd) {
      command.run(link, action.Value);
      return true;
    }
  }
  return false;
}

void HandlePageMessage(RobotLink& link, std::string_view message) {
  (void)RunBotAction(link, DecodeBotAction(message));
}

}  // namespace mervox::robot
