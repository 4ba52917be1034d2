#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "toolchain/line_batch.h"
#include "toolchain/tool_runs.h"

namespace mervox::toolchain {

// The last tool run that a page started, for the diagnostics report: what
// ran, when, for how long, how it ended and its last lines.
struct ToolRunFacts {
  std::vector<std::string> args;
  std::chrono::system_clock::time_point start;
  std::chrono::milliseconds duration{0};
  bool ended = false;  // false while it still runs
  RunEnd how = RunEnd::kExited;
  std::vector<std::string> last_lines;
};

// Keeps the facts of the latest run; each run replaces the one before.
class LastToolRun {
 public:
  static constexpr std::size_t kKeptLines = 50;
  static constexpr std::size_t kKeptLineBytes = 1000;

  // A run begins; returns its number, which the calls below name.
  std::uint64_t Begin(const std::vector<std::string>& args);
  void Lines(std::uint64_t run, const std::vector<std::string>& lines);
  void Lines(std::uint64_t run, const LineBatch& lines);
  void End(std::uint64_t run, RunEnd how);

  std::optional<ToolRunFacts> Get() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t run_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::optional<ToolRunFacts> facts_;
  std::deque<std::string> lines_;
};

}  // namespace mervox::toolchain
