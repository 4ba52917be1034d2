#include "toolchain/arduino.h"

#include <string>
#include <system_error>
#include <vector>

#include "platform/tool_paths.h"
#include "toolchain/cmd.h"
#include "toolchain/failure_hints.h"
#include "toolchain/files.h"
#include "toolchain/layout.h"

namespace mervox::toolchain {

using platform::NativePath;
using platform::NativeProgram;
using platform::ToolPathText;

namespace {

// arduino-builder's arguments for `board`; `w` is the user's folder, absolute,
// as the tool can open it.
std::vector<std::string> BuilderArgs(const ToolContext& ctx, const BoardKind& board, const std::string& w) {
  return {
      NativeProgram(layout::kBuilder),
      "-compile",
      "-logger=machine",
      "-hardware",
      NativePath(layout::kHardware),
      "-tools",
      NativePath(layout::kBuilderTools),
      "-tools",
      NativePath(layout::kAvrTools),
      "-tools",
      NativePath(layout::kPackages),
      "-built-in-libraries",
      NativePath(layout::kLibraries),
      "-fqbn=" + std::string(board.builder_board),
      "-ide-version=10802",
      "-build-path",
      w + NativePath("\\" + std::string(layout::kBuildFolder)),
      "-warnings=none",
      "-build-cache",
      w + NativePath("\\" + std::string(layout::kBuildCache)),
      "-prefs=build.warn_data_percentage=75",
      "-prefs=runtime.tools.arduinoOTA.path=" + NativePath(layout::kAvrTools),
      "-prefs=runtime.tools.avrdude.path=" + NativePath(layout::kAvrTools),
      "-prefs=runtime.tools.avr-gcc.path=" + NativePath(layout::kAvrTools),
      "-verbose",
      ctx.UserFileArg(layout::kSketch),
  };
}

}  // namespace

void Compile(ToolContext& ctx, std::string_view source, const BoardKind& board) {
  const std::filesystem::path arduino = ctx.workdir / NativePath(layout::kArduino);
  std::string why;
  if (IsMissing(arduino, &why)) {
    ctx.console.Print("arduino not found: " + why + "\n");
    ctx.reply(kArduinoNotFound);
    return;
  }

  // What the compile writes lives in the user's own folder; the toolchain
  // stays in the installation, where the builder runs.
  const std::filesystem::path& files = ctx.UserFiles();
  // From here on an earlier compile's HEX file is no longer the one to upload.
  if (ctx.runs) ctx.runs->NoteCompile(files, false);
  const std::filesystem::path build = files / NativePath(layout::kBuildFolder);
  const std::filesystem::path cache = files / NativePath(layout::kBuildCache);
  const std::filesystem::path hex = files / NativePath(layout::kSketchBuilt);

  // A HEX file left by an earlier compile must not count as this one's: a
  // build folder that cannot be emptied fails the compile before it runs.
  if (Status emptied = EmptyFolder(build); !emptied.ok()) {
    ctx.console.Print("empty build folder failed: " + emptied.message() + "\n");
    ctx.reply(kCompileFailed);
    return;
  }
  std::error_code ignored;
  std::filesystem::create_directories(cache, ignored);  // kept: later compiles reuse it
  // The builder must never compile the sketch of an earlier compile.
  if (Status written = WriteWholeFile(files / NativePath(layout::kSketch), source);
      !written.ok()) {
    ctx.console.Print("write sketch failed: " + written.message() + "\n");
    ctx.reply(kCompileFailed);
    return;
  }
  // The builder gets the build and cache folders as absolute paths.
  const std::string w = ToolPathText(std::filesystem::absolute(files, ignored));

  const std::vector<std::string> args = BuilderArgs(ctx, board, w);
  FailureWatch watch(Tool::kBuilder);
  ToolContext watched = Watched(ctx, watch);
  const RunEnd how = RelayToPage(watched, args, ctx.CompileLimits());

  // A builder ended before its time may have left a HEX file half written:
  // it goes, so that no upload takes it.
  const bool built = how == RunEnd::kExited && !IsMissing(hex);
  std::error_code not_there;
  if (!built) std::filesystem::remove(hex, not_there);
  if (ctx.runs) ctx.runs->NoteCompile(files, built);
  // The sketch's own errors are the builder's lines; a missing toolchain or
  // a run that never ended is said in one line.
  if (!built) ReplyHint(ctx, watch, how);
  ctx.reply(built ? kCompileFinished : kCompileFailed);
}

}  // namespace mervox::toolchain
