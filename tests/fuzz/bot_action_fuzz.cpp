// The robot connection's page message.

#include "fuzz_input.h"
#include "robot/bot_action.h"

using namespace mervox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const robot::BotAction action = robot::DecodeBotAction(fuzz::AsText(data, size));
  FUZZ_CHECK(action.Cmd.size() <= size && action.Value.size() <= size);
  return 0;
}
