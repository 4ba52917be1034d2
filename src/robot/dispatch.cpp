#include "robot/dispatch.h"

#include <array>

#include "robot/discovery.h"
#include "robot/info_commands.h"
#include "robot/motions.h"

namespace mervox::robot {

namespace {

// The commands that answer the page; the motions are in their own table.
struct AnsweringCommand {
  std::string_view word;
  void (*run)(RobotLink& link, std::string_view value);
};

// Commands that take no value ignore the page's.
template <void (*Operation)(RobotLink&)>
void WithoutValue(RobotLink& link, std::string_view) {
  Operation(link);
}

constexpr std::array<AnsweringCommand, 5> kAnsweringCommands = {{
    {"scan-robot", WithoutValue<ScanRobot>},
    {"connect-robot", ConnectRobot},
    {"disconnect-robot", DisconnectRobot},
    {"robot-info", WithoutValue<RobotInfo>},
    {"heartbeat", WithoutValue<Heartbeat>},
}};

}  // namespace

bool RunBotAction(RobotLink& link, const BotAction& action) {
  for (const AnsweringCommand& command : kAnsweringCommands) {
    if (command.word == action.Cmd) {
      command.run(link, action.Value);
      return true;
    }
  }
  const Motion* motion = FindMotion(action.Cmd);
  if (motion == nullptr) return false;
  RunMotion(link, *motion, action.Value);
  return true;
}

void HandlePageMessage(RobotLink& link, std::string_view message) {
  (void)RunBotAction(link, DecodeBotAction(message));
}

}  // namespace mervox::robot
