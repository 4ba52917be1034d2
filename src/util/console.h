#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/output_writer.h"

namespace mervox {

// One diagnostic line as the console keeps it for the report.
struct ConsoleLine {
  std::chrono::system_clock::time_point time;
  std::string text;  // without its line feed
};

// Where the service's diagnostic lines go: standard output in the program,
// a capture in tests. Each call writes its text whole. The last lines are
// kept in memory, with the time they were written, for the diagnostics
// report: the program often has no terminal to show them.
//
// Standard output never holds the service up: the lines reach it through an
// OutputWriter, and those that it does not take in time (a pipe nobody
// reads, a paused terminal) are dropped there and counted; the kept lines
// and the report have them all the same.
class Console {
 public:
  using Sink = std::function<void(std::string_view)>;

  // How many lines are kept, and how much of each (a longer line is cut).
  static constexpr std::size_t kKeptLines = 1000;
  static constexpr std::size_t kKeptLineBytes = 2000;

  // Writes to standard output (or standard error for Error).
  Console();
  // Sends every text, from either stream, to `sink`, at once.
  explicit Console(Sink sink);
  // Writes every text, from either stream, to `output` through a writer of
  // its own, as the program's console does with standard output.
  Console(OutputWriter::Write output, std::size_t capacity);
  ~Console();

  // Writes `text` exactly as given; callers include the line feed.
  void Print(std::string_view text);
  // A line for standard error.
  void Error(std::string_view text);

  // The kept lines, oldest first. A text not yet ended by a line feed is
  // not among them.
  std::vector<ConsoleLine> Recent() const;
  // The lines that the output did not take and that were dropped there.
  std::uint64_t Dropped() const;

 private:
  void Keep(std::string_view text);

  mutable std::mutex mutex_;
  Sink sink_;
  std::unique_ptr<OutputWriter> output_;
  std::unique_ptr<OutputWriter> error_;  // none: errors go to output_
  std::deque<ConsoleLine> recent_;
  std::string partial_;
};

}  // namespace mervox
