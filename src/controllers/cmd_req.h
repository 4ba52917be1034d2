#pragma once

#include <string>
#include <string_view>

#include "util/status.h"

namespace mervox::controllers {

// The command record that pages send to the device endpoint and on the code
// connection.
struct CmdReq {
  std::string Target;
  std::string Port;
  std::string Baud;
  std::string Cmd;
  std::string Data;
};

// Decodes one JSON object: keys matched without regard to case (the last
// one wins), string values only, null leaves a field empty, nothing after
// the value. The bare value null gives an empty record.
Result<CmdReq> DecodeCmdReq(std::string_view json);

}  // namespace mervox::controllers
