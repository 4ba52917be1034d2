#include "toolchain/arduino.h"

#include <string>
#include <system_error>
#include <vector>

#include "platform/tool_paths.h"
#include "toolchain/cmd.h"
#include "toolchain/failure_hints.h"
#include "toolchain/files.h"

namespace mervox::toolchain {

using platform::NativePath;
using platform::NativeProgram;
using platform::PathText;

CompileResult Compile(ToolContext& ctx, std::string_view source) {
  const std::filesystem::path arduino = ctx.workdir / NativePath("arduino");
  std::string why;
  if (IsMissing(arduino, &why)) {
    ctx.console.Print("arduino not found: " + why + "\n");
    ctx.reply(kArduinoNotFound);
    return CompileResult::kFailed;
  }

  // From here on an earlier compile's HEX file is no longer the one to upload.
  if (ctx.runs) ctx.runs->NoteCompile(ctx.workdir, false);
  std::error_code ignored;
  // The builder gets the build and cache folders as absolute paths.
  const std::string w = PathText(std::filesystem::absolute(arduino, ignored).parent_path());
  const std::filesystem::path build = ctx.workdir / NativePath("arduino\\project\\build");
  const std::filesystem::path cache = ctx.workdir / NativePath("arduino\\project\\build-cache");
  const std::filesystem::path hex = ctx.workdir / NativePath("arduino\\project\\build\\project.ino.hex");

  // A HEX file left by an earlier compile must not count as this one's: a
  // build folder that cannot be emptied fails the compile before it runs.
  if (Status emptied = EmptyFolder(build); !emptied.ok()) {
    ctx.console.Print("empty build folder failed: " + emptied.message() + "\n");
    ctx.reply(kCompileFailed);
    return CompileResult::kStaleBuild;
  }
  std::filesystem::create_directories(cache, ignored);  // kept: later compiles reuse it
  // The builder must never compile the sketch of an earlier compile.
  if (Status written = WriteWholeFile(ctx.workdir / NativePath("arduino\\project\\project.ino"), source);
      !written.ok()) {
    ctx.console.Print("write sketch failed: " + written.message() + "\n");
    ctx.reply(kCompileFailed);
    return CompileResult::kFailed;
  }

  const std::vector<std::string> args = {
      NativeProgram("arduino\\arduino-builder.exe"),
      "-compile",
      "-logger=machine",
      "-hardware",
      NativePath("arduino\\hardware"),
      "-tools",
      NativePath("arduino\\tools-builder"),
      "-tools",
      NativePath("arduino\\hardware\\tools\\avr"),
      "-tools",
      NativePath("arduino\\packages"),
      "-built-in-libraries",
      NativePath("arduino\\libraries"),
      "-fqbn=arduino:avr:uno",
      "-ide-version=10802",
      "-build-path",
      w + NativePath("\\arduino\\project\\build"),
      "-warnings=none",
      "-build-cache",
      w + NativePath("\\arduino\\project\\build-cache"),
      "-prefs=build.warn_data_percentage=75",
      NativePath("-prefs=runtime.tools.arduinoOTA.path=arduino\\hardware\\tools\\avr"),
      NativePath("-prefs=runtime.tools.avrdude.path=arduino\\hardware\\tools\\avr"),
      NativePath("-prefs=runtime.tools.avr-gcc.path=arduino\\hardware\\tools\\avr"),
      "-verbose",
      NativePath("arduino\\project\\project.ino"),
  };
  FailureWatch watch(Tool::kBuilder);
  ToolContext watched = Watched(ctx, watch);
  const RunEnd how = RelayToPage(watched, args, ctx.CompileLimits());

  // A builder ended before its time may have left a HEX file half written:
  // it goes, so that no upload takes it.
  const bool built = how == RunEnd::kExited && !IsMissing(hex);
  if (!built) std::filesystem::remove(hex, ignored);
  if (ctx.runs) ctx.runs->NoteCompile(ctx.workdir, built);
  // The sketch's own errors are the builder's lines; a missing toolchain or
  // a run that never ended is said in one line.
  if (!built) ReplyHint(ctx, watch, how);
  ctx.reply(built ? kCompileFinished : kCompileFailed);
  return built ? CompileResult::kBuilt : CompileResult::kFailed;
}

}  // namespace mervox::toolchain
