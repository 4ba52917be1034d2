#include "controllers/cmd_req.h"

#include "util/json_record.h"

namespace mervox::controllers {

Result<CmdReq> DecodeCmdReq(std::string_view text) {
  CmdReq record;
  const JsonTextField fields[] = {{"target", &record.Target},
                                  {"port", &record.Port},
                                  {"baud", &record.Baud},
                                  {"cmd", &record.Cmd},
                                  {"data", &record.Data}};
  if (Status read = ReadJsonRecord(text, fields, NonTextValue::kInvalid); !read.ok()) {
    return read.error();
  }
  return record;
}

}  // namespace mervox::controllers
