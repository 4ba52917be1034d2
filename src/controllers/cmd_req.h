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

// Decodes one record by the rules of util/json_record.h; a value that is
// neither a string nor null makes the input invalid (the number 9600 for
// "baud" is refused, "9600" is taken).
Result<CmdReq> DecodeCmdReq(std::string_view json);

}  // namespace mervox::controllers
