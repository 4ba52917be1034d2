#pragma once

// A bound for a test step that would otherwise hang on a regression: past
// its limit the test binary ends with a message naming the step, instead of
// waiting for ctest's time-out with none.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace mervox::testing {

class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string step) : step_(std::move(step)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (done_signal_.wait_for(lock, limit, [this] { return done_; })) return;
      std::fprintf(stderr, "FAILED: %s did not end within %lld s\n", step_.c_str(),
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::abort();
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_signal_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  const std::string step_;
  std::mutex mutex_;
  std::condition_variable done_signal_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace mervox::testing
