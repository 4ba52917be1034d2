#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
class Console {
 public:
  using Sink = std::function<void(std::string_view)>;

  // How many lines are kept, and how much of each (a longer line is cut).
  static constexpr std::size_t kKeptLines = 1000;
  static constexpr std::size_t kKeptLineBytes = 2000;

  // Writes to standard output (or standard error for Error).
  Console();
  // Sends every text, from either stream, to `sink`.
  explicit Console(Sink sink);

  // Writes `text` exactly as given; callers include the line feed.
  void Print(std::string_view text);
  // A line for standard error.
  void Error(std::string_view text);

  // The kept lines, oldest first. A text not yet ended by a line feed is
  // not among them.
  std::vector<ConsoleLine> Recent() const;

 private:
  void Keep(std::string_view text);

  mutable std::mutex mutex_;
  Sink sink_;
  std::deque<ConsoleLine> recent_;
  std::string partial_;
};

}  // namespace mervox
