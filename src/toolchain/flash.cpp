#include "toolchain/flash.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/port_name.h"
#include "platform/tool_paths.h"
#include "toolchain/arduino.h"
#include "toolchain/cmd.h"
#include "toolchain/failure_hints.h"
#include "toolchain/files.h"
#include "toolchain/layout.h"

namespace mervox::toolchain {

using platform::NativePath;
using platform::NativeProgram;

namespace {

// The file a HEX name stands for: the compile's, in the user's folder, or
// the stock firmware of the installation.
struct HexFile {
  std::filesystem::path path;
  std::string arg;  // as the uploader is given it
};
std::optional<HexFile> HexFileFor(const ToolContext& ctx, std::string_view hex_name) {
  if (hex_name == kSketchHex) {
    return HexFile{ctx.UserFiles() / NativePath(layout::kSketchBuilt), ctx.UserFileArg(layout::kSketchBuilt)};
  }
  if (hex_name == kFirmwareHex) {
    const std::string firmware = NativePath(layout::kStockFirmware);
    return HexFile{ctx.workdir / firmware, firmware};
  }
  return std::nullopt;
}

void FinishFlash(ToolContext& ctx) {
  ctx.console.Print(kFlashFinished);
  ctx.reply(kFlashFinished);
}

}  // namespace

void Flash(ToolContext& ctx, const UploadRequest& upload, const BoardKind& board) {
  const std::string_view hex_name = upload.hex_name;
  const std::string_view port = upload.port;
  const std::string_view baud = upload.baud;
  ctx.console.Print("Begin flashing HEX file\n");
  if (IsMissing(ctx.workdir / NativePath(layout::kArduino))) {
    ctx.reply(kArduinoNotFound);
    return;
  }
  const std::optional<HexFile> hex_file = HexFileFor(ctx, hex_name);
  // The sketch's HEX file counts only when the last compile built it.
  const bool stale =
      hex_name == kSketchHex && ctx.runs && !ctx.runs->LastCompileBuilt(ctx.UserFiles()).value_or(true);
  if (!hex_file || stale || IsMissing(hex_file->path)) {
    ctx.reply(kHexFileNotFound);
    return;
  }

  // The speed is passed on as the page gave it. The port must name a serial
  // port and nothing that the uploader would read otherwise (a network
  // address, a file); a name that does not is never handed to it.
  const Result<std::string> device = platform::ToolPortName(ctx.workdir, port, ctx.port_names);
  if (!device) {
    ctx.console.Print("invalid port name: " + device.message() + "\n");
    ctx.reply(kInvalidPort);
    FinishFlash(ctx);
    return;
  }
  const std::vector<std::string> args = {
      NativeProgram(layout::kAvrdude),
      "-C" + NativePath(layout::kAvrdudeConfig),
      "-v",
      "-p" + std::string(board.chip),
      "-c" + std::string(board.programmer),
      "-P" + device.value(),
      "-b" + std::string(baud),
      "-D",
      "-Uflash:w:" + hex_file->arg + ":i",
  };
  ctx.close_held_port();
  FailureWatch watch(Tool::kUploader);
  ToolContext watched = Watched(ctx, watch);
  ReplyHint(ctx, watch, RelayToPage(watched, args, ctx.UploadLimits()));
  FinishFlash(ctx);
}

void FlashPython(ToolContext& ctx, std::string_view script) {
  const std::string runtime = NativePath(layout::kMicrobitRuntime);
  std::string why;
  if (IsMissing(ctx.workdir / runtime, &why)) {
    ctx.console.Print("mbpy not found: " + why + "\n");
    ctx.reply(kArduinoNotFound);
    return;
  }
  // The interpreter must never flash the script of an earlier command.
  if (Status written = WriteWholeFile(ctx.UserFiles() / NativePath(layout::kMicrobitScript), script); !written.ok()) {
    ctx.console.Print("write script failed: " + written.message() + "\n");
    ctx.reply(kScriptNotWrittenHint);
    FinishFlash(ctx);
    return;
  }

  const std::vector<std::string> args = {
      NativeProgram(layout::kPython),
      NativePath(layout::kUflash),
      "-r",
      runtime,
      ctx.UserFileArg(layout::kMicrobitScript),
  };
  FailureWatch watch(Tool::kMicrobitFlasher);
  ToolContext watched = Watched(ctx, watch);
  ReplyHint(ctx, watch, RelayToPage(watched, args, ctx.UploadLimits()));
  FinishFlash(ctx);
}

}  // namespace mervox::toolchain
