#include "controllers/ws_code.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "controllers/cmd_req.h"
#include "http/page_connections.h"
#include "http/text_frames.h"
#include "platform/process.h"
#include "platform/tool_paths.h"
#include "serial/serial_failure.h"
#include "serial/serial_link.h"
#include "toolchain/arduino.h"
#include "toolchain/flash.h"
#include "toolchain/tool_context.h"
#include "util/base64.h"

namespace mervox::controllers {

namespace {

// Each line as one base64 text message, framed here into pieces of about
// one socket write each, so that a tool's lines cost no allocation each.
void SendFramedBase64(http::PageConnections& connections, const toolchain::LineBatch& lines) {
  constexpr std::size_t kPieceBytes = 64 * 1024;
  constexpr std::size_t kHeaderBytes = 4;  // a line's frame: 4096 bytes at most, 5464 in base64
  const std::size_t whole = Base64Size(lines.bytes()) + (kHeaderBytes + 2) * lines.size();
  http::FramedTexts frames;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (frames.messages == 0) frames.bytes.reserve(std::min(whole, kPieceBytes + 8 * 1024));
    const std::string_view line = lines[i];
    frames.BeginText(Base64Size(line.size()));
    Base64Append(frames.bytes, line);
    if (frames.bytes.size() >= kPieceBytes) {
      connections.SendFramed(pages::Page::kCode, std::move(frames));
      frames = {};
    }
  }
  if (frames.messages > 0) connections.SendFramed(pages::Page::kCode, std::move(frames));
}

// One code connection's commands.
class CodeCommands {
 public:
  CodeCommands(http::PageConnections& connections, serial::SerialLink& serial, Console& console,
               const std::filesystem::path& workdir, const std::filesystem::path& user_files, toolchain::ToolRuns& runs)
      : serial_(serial),
        console_(console),
        tools_{.workdir = workdir,
               .console = console,
               .reply = [&connections](std::string_view text) {
                 connections.Send(pages::Page::kCode, Base64Encode(text));
               },
               .close_held_port = [&serial] { serial.CloseHeldPort(); },
               .runs = &runs,
               // The lines that are waiting go to the page's queue together,
               // encoded and framed straight into a few buffers.
               .reply_lines = [&connections](const toolchain::LineBatch& lines) { SendFramedBase64(connections, lines); },
               .port_names = &serial.port_names(),
               .user_files = user_files} {}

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

  // A replaced page's compile or upload may still run: this page's waits for
  // it to end, since both would use the same sketch, build folder and HEX.
  toolchain::ToolRuns::FolderTurn TakeTurn() { return tools_.runs->TakeTurn(tools_.UserFiles()); }

  void Compile(const CmdReq& req) {
    const auto turn = TakeTurn();
    toolchain::Compile(tools_, req.Data);
  }

  void Flash(const CmdReq& req) {
    const auto turn = TakeTurn();
    toolchain::Flash(tools_, {.hex_name = toolchain::kSketchHex, .port = req.Port, .baud = req.Baud});
  }

  void CompileFlash(const CmdReq& req) {
    const auto turn = TakeTurn();
    serial_.CloseHeldPort();
    const toolchain::BoardKind* board = toolchain::FindBoardKind(req.Target);
    if (board == nullptr) return;  // a target no row has: nothing more
    switch (board->uploader) {
      case toolchain::Uploader::kAvrdude:
        // The upload runs whatever the compile's outcome; after a failed one
        // it finds no HEX file to upload, not even an earlier compile's.
        toolchain::Compile(tools_, req.Data, *board);
        toolchain::Flash(tools_, {.hex_name = toolchain::kSketchHex, .port = req.Port, .baud = req.Baud}, *board);
        break;
      case toolchain::Uploader::kUflash:
        toolchain::FlashPython(tools_, req.Data);
        break;
    }
  }

  void InstallDriver(const CmdReq&) {
    console_.Print("install driver\n");
    Status started = platform::StartDetached({std::string(platform::kDriverInstaller)}, tools_.workdir, false);
    if (!started.ok()) console_.Print("install driver failed: " + started.message() + "\n");
  }

  void FlashFirmware(const CmdReq& req) {
    console_.Print("install hex\n");
    const auto turn = TakeTurn();
    toolchain::Flash(tools_, {.hex_name = toolchain::kFirmwareHex, .port = req.Port, .baud = req.Baud});
  }

  void OpenComTool(const CmdReq&) {
    console_.Print("open com tool\n");
    Status started = platform::StartDetached({std::string(platform::kComTool)}, tools_.workdir, false);
    if (!started.ok()) console_.Print("open com tool failed: " + started.message() + "\n");
  }

  // Writes the line to the open port at once, in the order the page sent
  // it; a line that cannot be written (no port open, a board that stopped
  // reading) is dropped with one console line.
  void SendData(const CmdReq& req) {
    Status written = serial_.WriteLine(req.Data);
    if (!written.ok()) console_.Print(serial::ReportFailure(serial::SerialOperation::kSendData, written).console_line);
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
  // However a code connection ends, the serial port it may have used goes
  // with it, so that a later page starts from a closed port; but never a
  // port that a later page opened. Whoever ends the connection's time as the
  // code page's (a newer page's Join, or its own end) closes the port opened
  // up to that moment.
  const std::uint64_t opened_before = serial_.OpenCount();
  bool replaced = false;
  std::string upgrade_error;
  std::shared_ptr<http::WsConnection> connection = Accept(c, pages::Page::kCode, &upgrade_error, &replaced);
  if (replaced) serial_.CloseHeldPortOpenedBy(opened_before);
  if (!connection) {
    if (!upgrade_error.empty()) console_.Print("Cannot setup WebSocket connection: " + upgrade_error + "\n");
    return;
  }
  console_.Print("WSCode WebSocket connected.\n");

  CodeCommands commands(connections_, serial_, console_, workdir_, user_files_, tool_runs_);
  RunLoop(
      pages::Page::kCode, connection, [&commands](std::string_view message) { commands.Handle(message); },
      [this, &connection] {
        // The count first: a port opened after this page was replaced
        // is a newer page's. A newer page that took this one's place has
        // closed the port already. A page the service closed because it
        // stopped reading (a frozen tab) has not gone: the port stays open
        // for the block-editor page that still reads it, and for this page
        // when it reconnects.
        const std::uint64_t opened = serial_.OpenCount();
        if (connections_.Get(pages::Page::kCode) == connection && !connection->ClosedForStalling()) {
          serial_.CloseHeldPortOpenedBy(opened);
        }
      });
}

}  // namespace mervox::controllers
