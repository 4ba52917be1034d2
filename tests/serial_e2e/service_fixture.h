#pragma once

// A whole service in the test process (support/service_fixture.h), with a
// fresh installation folder whose ports/COMn links lead to pseudo-terminal
// boards, and the requests and waits the serial tests use.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/service.h"
#include "platform/serial_port.h"
#include "serial/pty.h"
#include "serial/workdir.h"
#include "support/client.h"
#include "support/service_fixture.h"

namespace mervox::testing {

class ServiceTest : public ::testing::Test {
 protected:
  // `adjust`, when given, changes the service's options before it starts.
  explicit ServiceTest(const std::function<void(app::ServiceOptions&)>& adjust = {})
      : harness_(Options(workdir_.path(), adjust)), service_(&harness_.service()) {}

  std::uint16_t port() const { return harness_.port(); }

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
    return platform::OpenSerialPort(workdir_.path(), name, 9600).ok();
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
    const std::size_t before = harness_.CountInOutput(line);
    if (!page.Connect(port(), path)) return false;
    return harness_.WaitForMore(line, before);
  }

  // Waits until the console shows `text`; gives everything printed so far.
  std::string WaitForConsole(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    harness_.WaitForOutput(text, limit);
    return harness_.Output();
  }
  std::size_t CountInConsole(const std::string& text) { return harness_.CountInOutput(text); }
  std::string console_text() { return harness_.Output(); }

  Workdir workdir_;
  std::map<std::string, std::unique_ptr<Pty>> boards_;
  ServiceHarness harness_;
  app::Service* const service_;

 private:
  static app::ServiceOptions Options(const std::filesystem::path& workdir,
                                     const std::function<void(app::ServiceOptions&)>& adjust) {
    app::ServiceOptions options;
    options.workdir = workdir;
    if (adjust) adjust(options);
    return options;
  }
};

}  // namespace mervox::testing
