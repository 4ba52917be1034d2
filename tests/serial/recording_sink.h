#pragma once

// A page as the slots see it: records every text message sent to it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/ws_slots.h"

namespace mervox::testing {

class RecordingSink : public http::MessageSink {
 public:
  Status WriteText(std::string_view text) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(text);
    arrived_.notify_all();
    return Status::Ok();
  }
  void Abort() override {}

  // Waits until `count` messages have come or `timeout` passed; gives them all.
  std::vector<std::string> WaitFor(std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    return messages_;
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> messages_;
};

}  // namespace mervox::testing
