#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port_names.h"
#include "toolchain/line_batch.h"
#include "toolchain/tool_runs.h"
#include "util/console.h"

namespace mervox::toolchain {

// What the build and flash operations need of the service.
struct ToolContext {
  // The installation folder: every tool path resolves against it and every
  // tool runs in it.
  std::filesystem::path workdir;
  Console& console;
  // Sends one reply text to the page (each relayed line is one reply too).
  std::function<void(std::string_view)> reply;
  // Closes the serial port that the service holds, if any, so that a tool can
  // open the board's port.
  std::function<void()> close_held_port;
  // The service's tool runs: their limits, and their end when it stops.
  // None: no limits.
  ToolRuns* runs = nullptr;

  RunLimits CompileLimits() const { return runs ? runs->ForCompile() : RunLimits{}; }
  RunLimits UploadLimits() const { return runs ? runs->ForUpload() : RunLimits{}; }
  // Notes on the console a run that did not end by itself.
  void NoteRunEnd(RunEnd how) const {
    if (how == RunEnd::kTimeLimit) console.Print("tool ended at its time limit\n");
    if (how == RunEnd::kStopped) console.Print("tool ended: the service stops\n");
  }
  // Sends several replies at once, each its own message, in order: the lines
  // that a tool printed while the earlier ones were being sent (valid during
  // the call only). When empty, each line goes through `reply`.
  std::function<void(const LineBatch& lines)> reply_lines = {};
  // The serial link's port names, so that the uploader's port is the board
  // the page chose. None: plugged-in boards numbered as they are found.
  platform::PortNames* port_names = nullptr;
  // The signed-in user's own folder for what the operations write (the
  // sketch, the build folder and cache, the script), laid out as the
  // installation folder (platform::UserFilesFolder). Empty: `workdir`.
  std::filesystem::path user_files = {};

  const std::filesystem::path& UserFiles() const { return user_files.empty() ? workdir : user_files; }
  // A file of the user's folder (given in its Windows form) as a tool's
  // argument: relative, as ever, when that folder is the working folder,
  // else absolute, in the form every tool can open (platform::ToolPath).
  std::string UserFileArg(std::string_view windows_path) const;
};

// Runs a tool with the relay loop under `limits`; its lines go to the page as
// replies. Gives back how the run ended.
RunEnd RelayToPage(ToolContext& ctx, const std::vector<std::string>& args, const RunLimits& limits);

}  // namespace mervox::toolchain
