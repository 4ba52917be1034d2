#pragma once

#include <memory>
#include <mutex>

#include "toolchain/output_queue.h"

namespace mervox::toolchain {

// `OutputChan`: the service's slot for the current tool-output queue. Empty
// until the first run; each run's start puts its own new queue in. Read and
// replaced whole.
class OutputSlot {
 public:
  std::shared_ptr<OutputQueue> Get() const;
  void Replace(std::shared_ptr<OutputQueue> queue);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<OutputQueue> queue_;
};

}  // namespace mervox::toolchain
