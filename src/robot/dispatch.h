#pragma once

#include <string_view>

#include "robot/bot_action.h"
#include "robot/robot_link.h"

namespace mervox::robot {

// Runs the command that `action` names, to its end, in the calling thread.
// Names are compared exactly, letter case included. Returns false, having
// done nothing, when no command has that name.
bool RunBotAction(RobotLink& link, const BotAction& action);

// Decodes one message from the page and runs its command; anything that is
// not a known command is ignored.
void HandlePageMessage(RobotLink& link, std::string_view message);

}  // namespace mervox::robot
