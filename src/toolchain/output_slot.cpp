#include "toolchain/output_slot.h"

#include <utility>

namespace mervox::toolchain {

std::shared_ptr<OutputQueue> OutputSlot::Get() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

void OutputSlot::Replace(std::shared_ptr<OutputQueue> queue) {
  std::lock_guard lock(mutex_);
  queue_ = std::move(queue);
}

}  // namespace mervox::toolchain
