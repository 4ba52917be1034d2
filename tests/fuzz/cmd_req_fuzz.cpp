// The command record of the device endpoint and the code connection.

#include <nlohmann/json.hpp>

#include "controllers/cmd_req.h"
#include "fuzz_input.h"

using namespace mervox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Result<controllers::CmdReq> req = controllers::DecodeCmdReq(fuzz::AsText(data, size));
  if (!req.ok()) return 0;
  // What was decoded survives a round trip through its own JSON form (text
  // values are passed on as they came, not as valid UTF-8 only).
  const nlohmann::json again = {{"target", req->Target}, {"port", req->Port}, {"baud", req->Baud},
                                {"cmd", req->Cmd},       {"data", req->Data}};
  std::string text;
  try {
    text = again.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return 0;  // a value that is not UTF-8 has no JSON form to compare
  }
  Result<controllers::CmdReq> back = controllers::DecodeCmdReq(text);
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(back->Target == req->Target && back->Port == req->Port && back->Baud == req->Baud &&
             back->Cmd == req->Cmd && back->Data == req->Data);
  return 0;
}
