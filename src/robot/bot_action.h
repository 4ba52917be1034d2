#pragma once

#include <string>
#include <string_view>

namespace mervox::robot {

// One command from the page on the robot connection: {"cmd": ..., "value": ...}.
struct BotAction {
  std::string Cmd;
  std::string Value;
};

// Decodes one page message by the rules of util/json_record.h; a member
// whose value is neither a string nor null leaves its field empty and the
// other field is still read. Invalid input gives an empty record, which
// matches no command.
BotAction DecodeBotAction(std::string_view message);

}  // namespace mervox::robot
