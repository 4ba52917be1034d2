#pragma once

#include <string>
#include <string_view>

namespace mervox::robot {

// One command from the page on the robot connection: {"cmd": ..., "value": ...}.
struct BotAction {
  std::string Cmd;
  std::string Value;
};

// Decodes one page message. Member names match without regard to letter case
// and the last of repeated members counts; a member whose value is not a
// string leaves its field empty. Anything but one JSON object gives an empty
// record, which matches no command.
BotAction DecodeBotAction(std::string_view message);

}  // namespace mervox::robot
