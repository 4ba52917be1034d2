#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "util/channel.h"

namespace mervox::toolchain {

// The slot `OutputChan`: the current tool-output queue, or none. It is read
// and replaced whole.
class OutputSlot {
 public:
  using Queue = Channel<std::string>;
  static constexpr std::size_t kCapacity = 1024;

  // Puts a new, empty queue into the slot and gives it back.
  std::shared_ptr<Queue> Replace() {
    auto queue = std::make_shared<Queue>(kCapacity);
    std::lock_guard lock(mutex_);
    queue_ = queue;
    return queue;
  }

  std::shared_ptr<Queue> Get() const {
    std::lock_guard lock(mutex_);
    return queue_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace mervox::toolchain
