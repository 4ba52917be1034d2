#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace mervox::toolchain {

// Room of a tool run's output queue, in lines.
inline constexpr std::size_t kOutputChanCapacity = 1024;

// One tool run's output lines, in the order they were read, followed by the
// end of the run. A producer that finds it full waits for room, so a tool
// whose lines are taken slowly is slowed down and loses nothing.
class OutputQueue {
 public:
  explicit OutputQueue(std::size_t capacity = kOutputChanCapacity);
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Waits for room, then queues the line. Lines put after End are dropped.
  void Put(std::string line);
  // Marks the end of the run: no line follows the ones already queued.
  void End();
  // The next line, waiting for one; nothing once the run has ended and every
  // line has been taken.
  std::optional<std::string> Next();

  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

// The one-shot signal that ends a run. It travels on the run's own queue,
// behind the run's last line, so that whoever waits for it has taken every
// line first.
class EndSignal {
 public:
  explicit EndSignal(OutputQueue& run_queue) : run_queue_(run_queue) {}
  // Only the first call counts.
  void Raise();

 private:
  OutputQueue& run_queue_;
  std::once_flag raised_;
};

}  // namespace mervox::toolchain
