#include "controllers/ws_code.h"

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "controllers/cmd_req.h"
#include "platform/process.h"
#include "platform/tool_paths.h"
#include "serial/serial_link.h"
#include "toolchain/arduino.h"
#include "toolchain/flash.h"
#include "toolchain/tool_context.h"
#include "toolchain/output_slot.h"
#include "util/base64.h"

namespace mervox::controllers {

namespace {

// How long "send-data" waits for room on a full DataChan before it looks
// again whether a pump is there to take lines.
constexpr std::chrono::milliseconds kDataChanPatience{500};

// One code connection's commands.
class CodeCommands {
 public:
  CodeCommands(http::WsSlots& ws, serial::SerialLink& serial, toolchain::OutputSlot& output, Console& console,
               const std::filesystem::path& workdir, toolchain::ToolRuns& runs)
      : serial_(serial),
        console_(console),
        tools_{workdir, console, output,
               [&ws](std::string_view text) { ws.WriteText(http::WsSlot::WSCode, Base64Encode(text)); },
               [&serial] { serial.CloseHeldPort(); }, &runs,
               // The lines that are waiting go to the page's queue together.
               [&ws](std::vector<std::string>& lines) {
                 for (std::string& line : lines) line = Base64Encode(line);
                 ws.WriteTexts(http::WsSlot::WSCode, std::move(lines));
               }} {}

  void Handle(std::string_view message) {
    console_.Print("WsCode: " + std::string(message) + "\n");
    Result<CmdReq> req = DecodeCmdReq(message);
    if (!req.ok()) {
      console_.Print("json Unmarshl failed: " + req.message() + "\n");
      tools_.reply("error request");
      return;
    }
    // Command words are compared exactly, letter case included.
    for (const auto& [word, run] : kDispatch) {
      if (req->Cmd == word) return (this->*run)(*req);
    }
  }

 private:
  using Command = void (CodeCommands::*)(const CmdReq&);

  void Compile(const CmdReq& req) { (void)toolchain::Compile(tools_, req.Data); }

  void Flash(const CmdReq& req) { toolchain::Flash(tools_, toolchain::kSketchHex, req.Port, req.Baud); }

  void CompileFlash(const CmdReq& req) {
    serial_.CloseHeldPort();
    if (req.Target == "uno") {
      // The upload runs whatever the compile's outcome; it finds no HEX file
      // after a failed one. A build folder that could not be emptied may
      // still hold an earlier compile's: that one is never uploaded.
      if (toolchain::Compile(tools_, req.Data) == toolchain::CompileResult::kStaleBuild) {
        tools_.reply(toolchain::kHexFileNotFound);
        return;
      }
      toolchain::Flash(tools_, toolchain::kSketchHex, req.Port, req.Baud);
    } else if (req.Target == "microbit") {
      toolchain::FlashPython(tools_, req.Data);
    }
  }

  void InstallDriver(const CmdReq&) {
    console_.Print("install driver\n");
    Status started = platform::StartDetached({std::string(platform::kDriverInstaller)}, tools_.workdir, false);
    if (!started.ok()) console_.Print("install driver failed: " + started.message() + "\n");
  }

  void FlashFirmware(const CmdReq& req) {
    console_.Print("install hex\n");
    toolchain::Flash(tools_, toolchain::kFirmwareHex, req.Port, req.Baud);
  }

  void OpenComTool(const CmdReq&) {
    console_.Print("open com tool\n");
    Status started = platform::StartDetached({std::string(platform::kComTool)}, tools_.workdir, false);
    if (!started.ok()) console_.Print("open com tool failed: " + started.message() + "\n");
  }

  // Queues the line for the serial pump. While a pump runs, a full queue is
  // waited out (nothing is lost); with no pump nothing would ever take the
  // line, so after a short wait it is dropped rather than holding the code
  // connection for good.
  void SendData(const CmdReq& req) {
    Channel<std::string>& data_chan = serial_.DataChan();
    while (!data_chan.SendFor(req.Data, kDataChanPatience)) {
      if (!serial_.PumpRunning()) {
        console_.Print("send-data: no serial port is being read; line dropped\n");
        return;
      }
    }
  }

  static constexpr std::array<std::pair<std::string_view, Command>, 7> kDispatch = {{
      {"compile", &CodeCommands::Compile},
      {"flash", &CodeCommands::Flash},
      {"compile_flash", &CodeCommands::CompileFlash},
      {"install-driver", &CodeCommands::InstallDriver},
      {"flash_firmware", &CodeCommands::FlashFirmware},
      {"open-com-tool", &CodeCommands::OpenComTool},
      {"send-data", &CodeCommands::SendData},
  }};

  serial::SerialLink& serial_;
  Console& console_;
  toolchain::ToolContext tools_;
};

}  // namespace

void WsCode::Join(http::Context& c) {
  std::string upgrade_error;
  std::shared_ptr<http::WsConnection> connection = Accept(c, http::WsSlot::WSCode, &upgrade_error);
  if (!connection) {
    if (!upgrade_error.empty()) console_.Print("Cannot setup WebSocket connection: " + upgrade_error + "\n");
    return;
  }
  console_.Print("WSCode WebSocket connected.\n");

  // However the connection ends, the serial port goes with it: a later page
  // starts from a closed port.
  struct CloseHeldPort {
    serial::SerialLink& serial;
    ~CloseHeldPort() { serial.CloseHeldPort(); }
  } close_held_port{serial_};

  CodeCommands commands(ws_, serial_, output_, console_, workdir_, tool_runs_);
  RunLoop(http::WsSlot::WSCode, connection, [&commands](std::string_view message) { commands.Handle(message); });
}

}  // namespace mervox::controllers
