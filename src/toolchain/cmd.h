#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/piped_process.h"
#include "toolchain/line_batch.h"
#include "toolchain/output_queue.h"
#include "toolchain/tool_runs.h"
#include "util/status.h"

namespace mervox::toolchain {

// A consumer of a tool run's output streams.
class Processor {
 public:
  virtual ~Processor() = default;
  // Consumes one output stream of the process until it ends; does not close
  // it. Called from a reader thread of its own for each stream.
  virtual void Print(platform::InputStream& reader) = 0;
};

// Cuts both output streams of a run into lines and puts every line on that
// run's own queue. Each run has its own queue so that runs which overlap (a
// replaced code connection's command still running) never take or drop each
// other's lines.
class LineQueueProcessor : public Processor {
 public:
  explicit LineQueueProcessor(std::shared_ptr<OutputQueue> run_queue);

  void Print(platform::InputStream& reader) override;

 private:
  std::shared_ptr<OutputQueue> run_queue_;
};

// Runs one tool to its end in `workdir`: args[0] is the program (a path
// relative to `workdir`, not looked up along PATH), the rest its arguments,
// each passed as exactly one argument. Both output streams go to `processor`.
// The end signal is raised exactly once, as the last step, after the process
// has exited and both streams have been read to their end. A program that
// cannot start produces no line; its run ends all the same. A run that
// outlasts `limits.time`, or the stop of `runs`, ends the tool and every
// process it started. `failure`, when given, gets why a run did not start
// (kNotStarted) or what failed inside the runner.
RunEnd RunTool(const std::vector<std::string>& args, const std::filesystem::path& workdir, Processor& processor,
               EndSignal& end, const RunLimits& limits = {}, ToolRuns* runs = nullptr, Status* failure = nullptr);

using LineHandler = std::function<void(std::string_view line)>;
using LinesHandler = std::function<void(std::vector<std::string>& lines)>;
using BatchHandler = std::function<void(const LineBatch& lines)>;

// The relay loop: runs the tool with RunTool in a thread of its own and hands
// the output lines to `on_batch`, in the order read, on the calling thread:
// each time, every line that is waiting at that moment. The batch is valid
// during the call only (its buffer goes back to the run). Returns once every
// line of the run has been handed on, with how the run ended.
RunEnd RelayBatches(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                    const BatchHandler& on_batch, const RunLimits& limits = {}, ToolRuns* runs = nullptr,
                    Status* failure = nullptr);

// The same, the lines as texts of their own.
RunEnd RelayLines(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                  const LinesHandler& on_lines, const RunLimits& limits = {}, ToolRuns* runs = nullptr,
                  Status* failure = nullptr);

// The same, one line at a time.
RunEnd RelayLoop(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                 const LineHandler& on_line, const RunLimits& limits = {}, ToolRuns* runs = nullptr,
                 Status* failure = nullptr);

}  // namespace mervox::toolchain
