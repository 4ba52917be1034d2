#pragma once

#include <cstdint>
#include <mutex>

namespace mervox::http {

// The request bodies that all connections together may hold at one moment.
// A connection reserves a body's size from its header (a chunked body: the
// most a body may be) before it reads it, and gives it back once the request
// is answered; a body that finds no room is refused from its header, so that
// many large bodies at once never add up in memory.
class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t bytes) : left_(bytes) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  bool Reserve(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  void Release(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    left_ += bytes;
  }

 private:
  std::mutex mutex_;
  std::uint64_t left_;
};

}  // namespace mervox::http
