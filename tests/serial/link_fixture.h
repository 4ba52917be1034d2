#pragma once

// A serial link as the service builds it, over pseudo-terminal boards, with
// recording pages in the code and block-editor slots.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "http/io_runner.h"
#include "http/page_connections.h"
#include "pty.h"
#include "support/recording_page.h"
#include "serial/serial_link.h"
#include "workdir.h"

namespace mervox::testing {

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() { link_ = std::make_unique<serial::SerialLink>(workdir_.path(), connections_, io()); }
  ~LinkTest() override { link_.reset(); }

  // A board on port `name`.
  Pty& Board(const std::string& name) {
    auto& board = boards_[name];
    if (!board) {
      board = std::make_unique<Pty>();
      workdir_.LinkPort(name, board->slave_path());
    }
    return *board;
  }

  // Pages connected on /ws/code and /ws/device.
  void ConnectPages() {
    connections_.Store(pages::Page::kCode, code_page_);
    connections_.Store(pages::Page::kDevice, device_page_);
  }

  boost::asio::any_io_executor io() { return io_.context().get_executor(); }

  http::IoRunner io_{1};  // the pumps' thread, as in the service
  Workdir workdir_;
  std::map<std::string, std::unique_ptr<Pty>> boards_;
  http::PageConnections connections_;
  std::unique_ptr<serial::SerialLink> link_;
  std::shared_ptr<RecordingPage> code_page_ = std::make_shared<RecordingPage>();
  std::shared_ptr<RecordingPage> device_page_ = std::make_shared<RecordingPage>();
};

}  // namespace mervox::testing
