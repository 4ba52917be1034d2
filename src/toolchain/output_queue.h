#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolchain/line_batch.h"

namespace mervox::toolchain {

// Room of a tool run's output queue, in lines.
inline constexpr std::size_t kOutputQueueCapacity = 1024;

// One tool run's output lines, in the order they were read, followed by the
// end of the run (the queue closed). A producer that finds it full waits
// for room, so a tool whose lines are taken slowly is slowed down and loses
// nothing. The lines wait packed in one batch, which the relay takes whole
// in exchange for the one it has handed on: two buffers per run, reused.
class OutputQueue {
 public:
  explicit OutputQueue(std::size_t capacity = kOutputQueueCapacity) : capacity_(capacity > 0 ? capacity : 1) {}
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return SizeLocked();
  }

  // Waits for room, then queues the line. False (the line dropped) once the
  // queue is closed.
  bool Send(std::string_view line) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return SizeLocked() < capacity_ || closed_; });
    return AddLocked(line);
  }
  // Queues the line only if there is room now.
  bool TrySend(std::string_view line) {
    std::lock_guard lock(mutex_);
    return SizeLocked() < capacity_ && AddLocked(line);
  }

  // Waits for at least one line and takes every line queued at that moment,
  // in order, into `batch` (whose lines are dropped first); false once the
  // queue is closed and empty.
  bool ReceiveBatch(LineBatch& batch) {
    batch.clear();
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return SizeLocked() > 0 || closed_; });
    if (SizeLocked() == 0) return false;
    if (taken_ == 0) {
      std::swap(batch, waiting_);
    } else {
      for (std::size_t i = taken_; i < waiting_.size(); ++i) batch.Add(waiting_[i]);
      waiting_.clear();
    }
    taken_ = 0;
    not_full_.notify_all();
    return true;
  }
  // The same, as texts; empty once the queue is closed and empty.
  std::vector<std::string> ReceiveAll() {
    LineBatch batch;
    std::vector<std::string> lines;
    if (!ReceiveBatch(batch)) return lines;
    lines.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) lines.emplace_back(batch[i]);
    return lines;
  }
  // Waits for one line; nothing once the queue is closed and empty.
  std::optional<std::string> Receive() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return SizeLocked() > 0 || closed_; });
    if (SizeLocked() == 0) return std::nullopt;
    std::string line(waiting_[taken_++]);
    if (taken_ == waiting_.size()) {
      waiting_.clear();
      taken_ = 0;
    }
    not_full_.notify_one();
    return line;
  }

  // No line follows the ones already queued. Safe to call more than once.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  std::size_t SizeLocked() const { return waiting_.size() - taken_; }
  bool AddLocked(std::string_view line) {
    if (closed_) return false;
    waiting_.Add(line);
    not_empty_.notify_one();
    return true;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  LineBatch waiting_;
  std::size_t taken_ = 0;  // lines of waiting_ already taken one by one
  bool closed_ = false;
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
