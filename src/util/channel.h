#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace mervox {

// A first-in first-out queue of fixed capacity between threads. A sender that
// finds it full waits for room; several producers and consumers may share it.
// Once closed it takes nothing more (a waiting sender gives up), and its
// receivers get what is still queued, then nothing.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Waits for room, then queues the value. False (the value dropped) once the
  // channel is closed.
  bool Send(T value) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return items_.size() < capacity_ || closed_; });
    return PushLocked(std::move(value));
  }

  // Queues the value if there is room within `timeout`; false otherwise.
  template <class Rep, class Period>
  bool SendFor(T value, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    if (!not_full_.wait_for(lock, timeout, [&] { return items_.size() < capacity_ || closed_; })) return false;
    return PushLocked(std::move(value));
  }

  // Queues the value only if there is room now. (Not SendFor with a zero
  // time-out: a timed wait that has already expired still costs a sleep in
  // the kernel, tens of microseconds, which a polling loop pays every pass.)
  bool TrySend(T value) {
    std::lock_guard lock(mutex_);
    if (items_.size() >= capacity_) return false;
    return PushLocked(std::move(value));
  }

  // Waits for a value; nothing once the channel is closed and empty.
  std::optional<T> Receive() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    return PopLocked();
  }

  // Waits for at least one value and takes every value queued at that
  // moment, in order; empty once the channel is closed and empty.
  std::vector<T> ReceiveAll() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty() || closed_; });
    std::vector<T> values;
    values.reserve(items_.size());
    for (T& item : items_) values.push_back(std::move(item));
    items_.clear();
    not_full_.notify_all();
    return values;
  }

  // A value if one arrives within `timeout`.
  template <class Rep, class Period>
  std::optional<T> ReceiveFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    if (!not_empty_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; })) return std::nullopt;
    if (items_.empty()) return std::nullopt;
    return PopLocked();
  }

  // No value follows the ones already queued. Safe to call more than once.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  bool PushLocked(T value) {
    if (closed_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  T PopLocked() {
    T value = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace mervox
