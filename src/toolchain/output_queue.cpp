#include "toolchain/output_queue.h"

#include <utility>

namespace mervox::toolchain {

OutputQueue::OutputQueue(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

void OutputQueue::Put(std::string line) {
  std::unique_lock lock(mutex_);
  not_full_.wait(lock, [&] { return lines_.size() < capacity_ || ended_; });
  if (ended_) return;
  lines_.push_back(std::move(line));
  not_empty_.notify_one();
}

void OutputQueue::End() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  not_empty_.notify_all();
  not_full_.notify_all();
}

std::optional<std::string> OutputQueue::Next() {
  std::unique_lock lock(mutex_);
  not_empty_.wait(lock, [&] { return !lines_.empty() || ended_; });
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  not_full_.notify_one();
  return line;
}

void EndSignal::Raise() {
  std::call_once(raised_, [&] { run_queue_.End(); });
}

}  // namespace mervox::toolchain
