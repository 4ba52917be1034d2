#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace mervox {

// Hands texts to a stream that may block (standard output: a pipe that
// nobody reads, a terminal paused with Ctrl-S) on a thread of its own,
// through a buffer of `capacity` bytes, so that whoever writes never waits
// for the stream. A text that finds no room, or comes after the stream
// failed, is dropped and counted. The thread is the writer's: its destructor
// gives what waits a short while to leave, then leaves a thread that is
// stuck in the stream to the end of the process, so that nothing that ends
// waits on the console.
class OutputWriter {
 public:
  // Writes all of a text, waiting as long as the stream makes it; false
  // when the stream is gone.
  using Write = std::function<bool(std::string_view)>;
  static constexpr std::size_t kCapacity = 1024 * 1024;
  static constexpr std::chrono::milliseconds kFinishLimit{500};

  explicit OutputWriter(Write write, std::size_t capacity = kCapacity);
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Queues `text`; never waits. False when it was dropped. A text larger
  // than the whole buffer is taken when nothing else waits.
  bool Post(std::string_view text);
  // The lines (line feeds; a text without one counts as one) dropped so far.
  std::uint64_t dropped_lines() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the thread, which may outlive the writer
  std::thread thread_;
};

}  // namespace mervox
