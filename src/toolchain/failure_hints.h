#pragma once

#include <optional>
#include <string_view>

#include "toolchain/tool_context.h"
#include "toolchain/tool_runs.h"

namespace mervox::toolchain {

// The tools whose failures are explained to the page.
enum class Tool { kBuilder, kUploader, kMicrobitFlasher };

// The common reasons why a build or an upload fails, as the tools' own
// output and the run's end tell them. Each has one plain line for the page
// that names the cause and what to try (failure_hints.cpp holds the table).
enum class FailureCause {
  kPortMissing,
  kPortBusyOrDenied,
  kNoAnswerFromBoard,
  kWrongChip,
  kTimeLimit,
  kMicrobitNotFound,
  kScriptTooLong,
  kBuilderNotStarted,
  kBoardCoreMissing,
  kUploaderNotStarted,
  kMicrobitFlasherNotStarted,
};

// The page's line for a cause.
std::string_view HintFor(FailureCause cause);

// Said to the page, before "Flash Finished!\n", when the micro:bit script
// cannot be written and uflash does not run.
inline constexpr std::string_view kScriptNotWrittenHint =
    "烧录失败：无法保存 micro:bit 程序文件（磁盘已满或文件夹只读），没有烧录。请检查磁盘空间和文件夹权限后重试。";

// Watches one run's lines for the signs of a common failure. Holds no lines:
// only the cause found first in the table's order, and whether the tool said
// it succeeded (a first attempt that failed and a second that worked is a
// success).
class FailureWatch {
 public:
  explicit FailureWatch(Tool tool) : tool_(tool) {}

  void See(std::string_view line);

  // The cause of a run that ended `how`, if it is one of the known ones.
  std::optional<FailureCause> Cause(RunEnd how) const;

 private:
  Tool tool_;
  std::optional<std::size_t> found_;  // the first matching row of the table
  bool succeeded_ = false;
};

// `ctx` with every relayed line also shown to `watch`; the lines reach the
// page unchanged.
ToolContext Watched(const ToolContext& ctx, FailureWatch& watch);

// Sends the page the line for the cause of a run that ended `how`, if the
// watch knows one. Called just before the command's final reply.
void ReplyHint(ToolContext& ctx, const FailureWatch& watch, RunEnd how);

}  // namespace mervox::toolchain
