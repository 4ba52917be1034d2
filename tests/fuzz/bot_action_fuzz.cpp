// The robot connection's page message.

#include "controllers/cmd_req.h"
#include "fuzz_input.h"
#include "robot/bot_action.h"

using namespace mervox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const robot::BotAction action = robot::DecodeBotAction(text);
  FUZZ_CHECK(action.Cmd.size() <= size && action.Value.size() <= size);
  // Both records are read by the same rules: where the stricter command
  // record takes the input, the two read the same "cmd".
  const Result<controllers::CmdReq> req = controllers::DecodeCmdReq(text);
  if (req.ok()) FUZZ_CHECK(action.Cmd == req->Cmd);
  return 0;
}
