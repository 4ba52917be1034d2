#pragma once

// A whole service in the test process, on an ephemeral loopback port, with a
// fresh installation folder whose ports/COMn links lead to pseudo-terminal
// boards.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/service.h"
#include "platform/serial_port.h"
#include "serial/pty.h"
#include "serial/workdir.h"
#include "support/client.h"
#include "util/console.h"

namespace mervox::testing {

class ServiceTest : public ::testing::Test {
 protected:
  // `adjust`, when given, changes the service's options before it starts.
  explicit ServiceTest(const std::function<void(app::ServiceOptions&)>& adjust = {})
      : console_([this](std::string_view text) {
          std::lock_guard lock(console_mutex_);
          console_text_ += text;
          console_changed_.notify_all();
        }) {
    app::ServiceOptions options;
    options.port = 0;
    options.workdir = workdir_.path();
    if (adjust) adjust(options);
    service_ = std::make_unique<app::Service>(std::move(options), console_);
    Status started = service_->Start();
    EXPECT_TRUE(started.ok()) << started.message();
  }
  ~ServiceTest() override {
    service_->Stop();
    service_.reset();
  }

  std::uint16_t port() const { return service_->port(); }

  Pty& Board(const std::string& name) {
    auto& board = boards_[name];
    if (!board) {
      board = std::make_unique<Pty>();
      workdir_.LinkPort(name, board->slave_path());
    }
    return *board;
  }

  HttpReply Post(const std::string& path, const std::string& d_json) { return PostForm(port(), path, d_json); }
  std::string PostBody(const std::string& path, const std::string& d_json) {
    HttpReply reply = Post(path, d_json);
    EXPECT_EQ(reply.status, 200u) << path;
    return reply.body;
  }
  std::string Open(const std::string& name, const std::string& baud = "115200") {
    return PostBody("/device/serial/open", R"({"port":")" + name + R"(","baud":")" + baud + R"("})");
  }
  std::string Send(const std::string& cmd) { return PostBody("/device/serial/send", R"({"cmd":")" + cmd + R"("})"); }
  std::string CloseSerial() { return PostBody("/device/serial/close", "{}"); }
  std::string List() { return HttpRequest(port(), "GET", "/device/serial/list").body; }

  // Whether another program could open the port now.
  bool IsFree(const std::string& name) {
    return platform::OpenSerialPort(workdir_.path(), name, 9600, std::chrono::milliseconds(100)).ok();
  }
  // Whether it becomes free within a few seconds.
  bool BecomesFree(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!IsFree(name)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // Connects a page on /ws/device or /ws/code and waits until the service
  // holds it in the endpoint's slot (the connect line comes after that), so
  // that what the pump forwards next reaches it.
  bool ConnectPage(WsClient& page, const std::string& path) {
    const std::string line = path == "/ws/code" ? "WSCode WebSocket connected.\n" : "WsScratch WebSocket connected.\n";
    const std::size_t before = CountInConsole(line);
    if (!page.Connect(port(), path)) return false;
    std::unique_lock lock(console_mutex_);
    return console_changed_.wait_for(lock, std::chrono::seconds(5),
                                     [&] { return CountLocked(line) > before; });
  }

  // Waits until the console shows `text`; gives everything printed so far.
  std::string WaitForConsole(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(console_mutex_);
    console_changed_.wait_for(lock, limit, [&] { return console_text_.find(text) != std::string::npos; });
    return console_text_;
  }
  std::size_t CountInConsole(const std::string& text) {
    std::lock_guard lock(console_mutex_);
    return CountLocked(text);
  }
  std::string console_text() {
    std::lock_guard lock(console_mutex_);
    return console_text_;
  }

  std::size_t CountLocked(const std::string& text) const {
    std::size_t count = 0;
    for (std::size_t at = console_text_.find(text); at != std::string::npos; at = console_text_.find(text, at + 1))
      ++count;
    return count;
  }

  Workdir workdir_;
  std::map<std::string, std::unique_ptr<Pty>> boards_;
  std::mutex console_mutex_;
  std::condition_variable console_changed_;
  std::string console_text_;
  Console console_;
  std::unique_ptr<app::Service> service_;
};

}  // namespace mervox::testing
