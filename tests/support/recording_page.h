#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/page_connections.h"

namespace mervox::testing {

// A page's connection as the slots see it: keeps every text message written.
class RecordingPage : public http::MessageSink {
 public:
  Status WriteText(std::string text) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(text));
    }
    written_.notify_all();
    return Status::Ok();
  }
  bool WriteTextWithoutWaiting(std::string text, std::function<void()>) override {
    (void)WriteText(std::move(text));
    return true;
  }
  void Abort() override {}

  std::vector<std::string> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  }

  // Waits until `count` messages have come or `timeout` passed; gives them all.
  std::vector<std::string> WaitFor(std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    WaitForMessages(count, timeout);
    return Messages();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable written_;
  std::vector<std::string> messages_;
};

}  // namespace mervox::testing
