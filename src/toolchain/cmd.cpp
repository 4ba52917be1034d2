#include "toolchain/cmd.h"

#include <array>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/tool_paths.h"
#include "toolchain/last_run.h"
#include "toolchain/line_splitter.h"
#include "toolchain/tool_context.h"
#include "util/task_group.h"

namespace mervox::toolchain {

LineQueueProcessor::LineQueueProcessor(std::shared_ptr<OutputQueue> run_queue) : run_queue_(std::move(run_queue)) {}

void LineQueueProcessor::Print(platform::InputStream& reader) {
  LineSplitter lines([&](std::string_view line) { run_queue_->Send(line); });
  std::array<char, kMaxLineBytes> buffer;
  for (;;) {
    Result<std::size_t> n = reader.Read(buffer.data(), buffer.size());
    if (!n.ok() || *n == 0) break;
    lines.Feed(std::string_view(buffer.data(), *n));
  }
  lines.Finish();
}

namespace {

// Reads a stream to its end and forgets it, so that a tool never waits on a
// full pipe.
void Discard(platform::InputStream& reader) {
  std::array<char, 4096> buffer;
  for (;;) {
    Result<std::size_t> n = reader.Read(buffer.data(), buffer.size());
    if (!n.ok() || *n == 0) return;
  }
}

std::string ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown exception";
}

// The two reader threads of a run, owned by the run. On every way out they
// are told to finish once the pipes are empty, and joined.
class StreamReaders {
 public:
  StreamReaders(platform::PipedProcess& child, Processor& processor)
      : child_(child), threads_([this](std::string_view what) {
          std::lock_guard lock(mutex_);
          if (fault_.ok()) fault_ = Error{ErrorCode::kFailed, "output reader: " + std::string(what)};
        }) {
    for (platform::InputStream* stream : {&child.Output(), &child.Errors()}) {
      Status started = threads_.Start([&processor, stream] {
        try {
          processor.Print(*stream);
        } catch (...) {
          // The rest of the stream is read and dropped, so that the tool never
          // waits on a full pipe; then the fault is reported.
          std::exception_ptr error = std::current_exception();
          Discard(*stream);
          std::rethrow_exception(error);
        }
      });
      if (!started.ok()) {
        (void)Finish();
        throw std::runtime_error(started.message());
      }
    }
  }
  StreamReaders(const StreamReaders&) = delete;
  StreamReaders& operator=(const StreamReaders&) = delete;

  ~StreamReaders() { (void)Finish(); }

  // Joins the readers; what failed in them, if anything.
  Status Finish() {
    child_.EndReadsWhenDrained();
    threads_.JoinAll();
    std::lock_guard lock(mutex_);
    return fault_;
  }

 private:
  platform::PipedProcess& child_;
  std::mutex mutex_;
  Status fault_;
  TaskGroup threads_;  // last: joined before the rest goes
};

}  // namespace

RunEnd RunTool(const std::vector<std::string>& args, const std::filesystem::path& workdir, Processor& processor,
               EndSignal& end, const RunLimits& limits, ToolRuns* runs, Status* failure) {
  auto fail = [failure](Status error) {
    if (failure && failure->ok()) *failure = std::move(error);
  };
  Result<std::unique_ptr<platform::PipedProcess>> child = platform::CreatePipedProcess();
  if (!child.ok()) {
    fail(child.status());
    end.Raise();
    return RunEnd::kNotStarted;
  }
  platform::PipedProcess& process = **child;
  RunEnd how = RunEnd::kExited;
  try {
    {
      StreamReaders readers(process, processor);
      Status started = process.Start(args, workdir, platform::ProcessLimits{limits.memory_bytes});
      if (started.ok()) {
        ToolRuns::Entry entry(runs, process);
        if (limits.time.count() > 0 && !process.WaitFor(limits.time)) {
          process.Terminate();
          how = RunEnd::kTimeLimit;
        }
        process.Wait();
        // Nothing the tool started outlives its run.
        process.EndLeftovers();
        if (entry.stopped()) how = RunEnd::kStopped;
      } else {
        fail(started);
        how = RunEnd::kNotStarted;
      }
      // Both streams are read to their end: every line of the run is queued.
      if (Status fault = readers.Finish(); !fault.ok()) fail(fault);
    }
  } catch (...) {
    // Nothing may escape the runner's thread; the run still ends in order.
    fail(Error{ErrorCode::kFailed, ExceptionText(std::current_exception())});
    if (how == RunEnd::kExited) how = RunEnd::kNotStarted;
  }
  end.Raise();
  return how;
}

RunEnd RelayBatches(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                    const BatchHandler& on_batch, const RunLimits& limits, ToolRuns* runs, Status* failure) {
  auto run_queue = std::make_shared<OutputQueue>(kOutputQueueCapacity);
  EndSignal end(*run_queue);
  LineQueueProcessor processor(run_queue);
  RunEnd how = RunEnd::kNotStarted;
  // The report shows the last run a page started.
  LastToolRun* record = runs ? &runs->last_run() : nullptr;
  const std::uint64_t run = record ? record->Begin(args) : 0;
  // The run's own thread, joined on every way out.
  TaskGroup runner;
  if (Status started = runner.Start([&] { how = RunTool(args, workdir, processor, end, limits, runs, failure); });
      !started.ok()) {
    if (failure && failure->ok()) *failure = started;
    if (record) record->End(run, how);
    return RunEnd::kNotStarted;
  }
  // Taken in exchange for the one handed on: the run's two buffers take turns.
  LineBatch lines;
  try {
    // False once the run has ended and every line is taken.
    while (run_queue->ReceiveBatch(lines)) {
      if (record) record->Lines(run, lines);
      on_batch(lines);
    }
  } catch (...) {
    // Keep taking lines so that the runner can finish and be joined.
    while (run_queue->ReceiveBatch(lines)) {
    }
    throw;
  }
  runner.JoinAll();
  if (record) record->End(run, how);
  return how;
}

RunEnd RelayLines(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                  const LinesHandler& on_lines, const RunLimits& limits, ToolRuns* runs, Status* failure) {
  std::vector<std::string> texts;
  return RelayBatches(
      workdir, args,
      [&](const LineBatch& lines) {
        texts.clear();
        for (std::size_t i = 0; i < lines.size(); ++i) texts.emplace_back(lines[i]);
        on_lines(texts);
      },
      limits, runs, failure);
}

RunEnd RelayLoop(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                 const LineHandler& on_line, const RunLimits& limits, ToolRuns* runs, Status* failure) {
  return RelayBatches(
      workdir, args,
      [&](const LineBatch& lines) {
        for (std::size_t i = 0; i < lines.size(); ++i) on_line(lines[i]);
      },
      limits, runs, failure);
}

RunEnd RelayToPage(ToolContext& ctx, const std::vector<std::string>& args, const RunLimits& limits) {
  Status failure;
  const RunEnd how = ctx.reply_lines
                         ? RelayBatches(ctx.workdir, args, ctx.reply_lines, limits, ctx.runs, &failure)
                         : RelayLoop(ctx.workdir, args, ctx.reply, limits, ctx.runs, &failure);
  // A tool that could not start, or a run that failed inside the service,
  // says why on the console; the page learns it from the command's reply.
  if (!failure.ok()) ctx.console.Print("tool failed: " + failure.message() + "\n");
  ctx.NoteRunEnd(how);
  return how;
}

std::string ToolContext::UserFileArg(std::string_view windows_path) const {
  if (user_files.empty() || user_files == workdir) return platform::NativePath(windows_path);
  return platform::ToolPathText(user_files) + platform::kSep + platform::NativePath(windows_path);
}

}  // namespace mervox::toolchain
