#include "robot/bot_action.h"

#include "util/json_record.h"

namespace mervox::robot {

BotAction DecodeBotAction(std::string_view message) {
  BotAction action;
  const JsonTextField fields[] = {{"cmd", &action.Cmd}, {"value", &action.Value}};
  // A value of another type must not cost the page its command: "speak"
  // with the number 42 still speaks (an empty text).
  if (!ReadJsonRecord(message, fields, NonTextValue::kEmptiesField).ok()) return BotAction{};
  return action;
}

}  // namespace mervox::robot
