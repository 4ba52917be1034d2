#include "toolchain/cmd.h"

#include <array>
#include <thread>
#include <utility>

#include "toolchain/last_run.h"
#include "toolchain/line_splitter.h"
#include "toolchain/tool_context.h"

namespace mervox::toolchain {

DefaultProcessor::DefaultProcessor(OutputSlot& output_chan, std::shared_ptr<OutputQueue> run_queue)
    : output_chan_(output_chan), run_queue_(std::move(run_queue)) {}

void DefaultProcessor::Print(platform::InputStream& reader) {
  LineSplitter lines([&](std::string_view line) { run_queue_->Send(std::string(line)); });
  std::array<char, kMaxLineBytes> buffer;
  for (;;) {
    Result<std::size_t> n = reader.Read(buffer.data(), buffer.size());
    if (!n.ok() || *n == 0) break;
    lines.Feed(std::string_view(buffer.data(), *n));
  }
  lines.Finish();
}

void DefaultProcessor::Start() { output_chan_.Replace(run_queue_); }

void DefaultProcessor::Stop() {}

Result<std::size_t> DefaultProcessor::Write(std::string_view bytes) {
  run_queue_->Send(std::string(bytes));
  return bytes.size();
}

std::shared_ptr<OutputQueue> DefaultProcessor::GetChan() const { return output_chan_.Get(); }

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

// The two reader threads of a run. On every way out they are told to finish
// once the pipes are empty, and joined.
class StreamReaders {
 public:
  StreamReaders(platform::PipedProcess& child, Processor& processor) : child_(child) {
    try {
      for (platform::InputStream* stream : {&child.Output(), &child.Errors()}) {
        threads_.emplace_back([&processor, stream] {
          try {
            processor.Print(*stream);
          } catch (...) {
            Discard(*stream);
          }
        });
      }
    } catch (...) {
      Finish();
      throw;
    }
  }
  StreamReaders(const StreamReaders&) = delete;
  StreamReaders& operator=(const StreamReaders&) = delete;

  ~StreamReaders() { Finish(); }

 private:
  void Finish() {
    child_.EndReadsWhenDrained();
    for (std::thread& t : threads_) t.join();
  }

  platform::PipedProcess& child_;
  std::vector<std::thread> threads_;
};

}  // namespace

RunEnd Exec2(const std::vector<std::string>& args, const std::filesystem::path& workdir,
             Processor& processor, EndSignal& end, const RunLimits& limits, ToolRuns* runs) {
  Result<std::unique_ptr<platform::PipedProcess>> child = platform::CreatePipedProcess();
  if (!child.ok()) {
    end.Raise();
    return RunEnd::kExited;
  }
  platform::PipedProcess& process = **child;
  RunEnd how = RunEnd::kExited;
  try {
    processor.Start();
    {
      StreamReaders readers(process, processor);
      if (process.Start(args, workdir, platform::ProcessLimits{limits.memory_bytes}).ok()) {
        ToolRuns::Entry entry(runs, process);
        if (limits.time.count() > 0 && !process.WaitFor(limits.time)) {
          process.Terminate();
          how = RunEnd::kTimeLimit;
        }
        process.Wait();
        if (entry.stopped()) how = RunEnd::kStopped;
      }
    }  // Both streams are read to their end: every line of the run is queued.
  } catch (...) {
    // Nothing may escape the runner's thread; the run still ends in order.
  }
  try {
    processor.Stop();
  } catch (...) {
  }
  end.Raise();
  return how;
}

RunEnd RelayLines(OutputSlot& output_chan, const std::filesystem::path& workdir,
                  const std::vector<std::string>& args, const LinesHandler& on_lines, const RunLimits& limits,
                  ToolRuns* runs) {
  auto run_queue = std::make_shared<OutputQueue>(kOutputChanCapacity);
  EndSignal end(*run_queue);
  DefaultProcessor processor(output_chan, run_queue);
  RunEnd how = RunEnd::kExited;
  // The report shows the last run a page started.
  LastToolRun* record = runs ? &runs->last_run() : nullptr;
  const std::uint64_t run = record ? record->Begin(args) : 0;
  std::jthread runner([&] { how = Exec2(args, workdir, processor, end, limits, runs); });
  try {
    for (;;) {
      std::vector<std::string> lines = run_queue->ReceiveAll();
      if (lines.empty()) break;  // the run has ended and every line is taken
      if (record) record->Lines(run, lines);
      on_lines(lines);
    }
  } catch (...) {
    // Keep taking lines so that the runner can finish and be joined.
    while (!run_queue->ReceiveAll().empty()) {
    }
    throw;
  }
  runner.join();
  if (record) record->End(run, how);
  return how;
}

RunEnd RelayLoop(OutputSlot& output_chan, const std::filesystem::path& workdir,
                 const std::vector<std::string>& args, const LineHandler& on_line, const RunLimits& limits,
                 ToolRuns* runs) {
  return RelayLines(
      output_chan, workdir, args,
      [&](std::vector<std::string>& lines) {
        for (const std::string& line : lines) on_line(line);
      },
      limits, runs);
}

RunEnd RelayToPage(ToolContext& ctx, const std::vector<std::string>& args, const RunLimits& limits) {
  if (ctx.reply_lines) return RelayLines(ctx.output_chan, ctx.workdir, args, ctx.reply_lines, limits, ctx.runs);
  return RelayLoop(ctx.output_chan, ctx.workdir, args, ctx.reply, limits, ctx.runs);
}

}  // namespace mervox::toolchain
