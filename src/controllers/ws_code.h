#pragma once

#include <filesystem>

#include "controllers/ws_base.h"
#include "util/console.h"

namespace mervox::serial {
class SerialLink;
}
namespace mervox::toolchain {
class ToolRuns;
}  // namespace mervox::toolchain

namespace mervox::controllers {

// /ws/code: the code connection. Reads the page's command records one at a
// time and runs each to its end (compile, uploads, helper programs, lines for
// the serial port); replies go to the page as base64 text messages.
class WsCode : public WsBase {
 public:
  WsCode(http::PageConnections& connections, pages::PageLog& page_log, serial::SerialLink& serial, Console& console,
         const std::filesystem::path& workdir, const std::filesystem::path& user_files, toolchain::ToolRuns& tool_runs)
      : WsBase(connections, page_log),
        serial_(serial),
        console_(console),
        workdir_(workdir),
        user_files_(user_files),
        tool_runs_(tool_runs) {}

  void Join(http::Context& c) override;

 private:
  serial::SerialLink& serial_;
  Console& console_;
  const std::filesystem::path& workdir_;
  const std::filesystem::path& user_files_;
  toolchain::ToolRuns& tool_runs_;
};

}  // namespace mervox::controllers
