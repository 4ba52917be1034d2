#pragma once

// An in-process service on a free port, in a temporary folder, with its
// console captured.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/service.h"
#include "support/temp_dir.h"

namespace mervox::testing {

class ServiceHarness {
 public:
  explicit ServiceHarness(app::ServiceOptions options = {})
      : console_([this](std::string_view text) {
          {
            std::lock_guard lock(mutex_);
            output_ += text;
          }
          output_changed_.notify_all();
        }) {
    options.port = 0;
    if (options.workdir.empty()) options.workdir = dir_.path();
    service_ = std::make_unique<app::Service>(std::move(options), console_);
    Status started = service_->Start();
    EXPECT_TRUE(started.ok()) << started.message();
  }
  ~ServiceHarness() { service_->Stop(); }

  std::uint16_t port() const { return service_->port(); }
  app::Service& service() { return *service_; }
  controllers::ServiceContext& context() { return service_->context(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  std::string Output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // Waits until the console output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return output_changed_.wait_for(lock, limit, [&] { return output_.find(text) != std::string::npos; });
  }
  // How often the console output holds `text`.
  std::size_t CountInOutput(const std::string& text) {
    std::lock_guard lock(mutex_);
    return CountLocked(text);
  }
  // Waits until the console output holds `text` more than `count` times.
  bool WaitForMore(const std::string& text, std::size_t count,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return output_changed_.wait_for(lock, limit, [&] { return CountLocked(text) > count; });
  }

 private:
  std::size_t CountLocked(const std::string& text) const {
    std::size_t count = 0;
    for (std::size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) ++count;
    return count;
  }

  TempDir dir_;
  std::mutex mutex_;
  std::condition_variable output_changed_;
  std::string output_;
  Console console_;
  std::unique_ptr<app::Service> service_;
};

}  // namespace mervox::testing
