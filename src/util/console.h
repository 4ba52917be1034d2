#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace mervox {

// Where the service's diagnostic lines go: standard output in the program,
// a capture in tests. Each call writes its text whole.
class Console {
 public:
  using Sink = std::function<void(std::string_view)>;

  // Writes to standard output (or standard error for Error).
  Console();
  // Sends every text, from either stream, to `sink`.
  explicit Console(Sink sink);

  // Writes `text` exactly as given; callers include the line feed.
  void Print(std::string_view text);
  // A line for standard error.
  void Error(std::string_view text);

 private:
  std::mutex mutex_;
  Sink sink_;
};

}  // namespace mervox
