#pragma once

// An in-process service on a free port, in a temporary folder, with its
// console captured.

#include <chrono>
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
          std::lock_guard lock(mutex_);
          output_ += text;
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
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  TempDir dir_;
  std::mutex mutex_;
  std::string output_;
  Console console_;
  std::unique_ptr<app::Service> service_;
};

}  // namespace mervox::testing
