#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "util/channel.h"

namespace mervox::toolchain {

// Room of a tool run's output queue, in lines.
inline constexpr std::size_t kOutputQueueCapacity = 1024;

// One tool run's output lines, in the order they were read, followed by the
// end of the run (the channel closed). A producer that finds it full waits
// for room, so a tool whose lines are taken slowly is slowed down and loses
// nothing.
class OutputQueue : public Channel<std::string> {
 public:
  explicit OutputQueue(std::size_t capacity = kOutputQueueCapacity) : Channel<std::string>(capacity) {}
};

// The one-shot signal that ends a run. It travels on the run's own queue,
// behind the run's last line, so that whoever waits for it has taken every
// line first.
class EndSignal {
 public:
  explicit EndSignal(OutputQueue& run_queue) : run_queue_(run_queue) {}
  // Only the first call counts.
  void Raise() { run_queue_.Close(); }

 private:
  OutputQueue& run_queue_;
};

}  // namespace mervox::toolchain
