#pragma once

// A serial link as the service builds it, over pseudo-terminal boards, with
// recording pages in the code and block-editor slots.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "http/page_connections.h"
#include "pty.h"
#include "support/recording_page.h"
#include "serial/serial_link.h"
#include "util/task_group.h"
#include "workdir.h"

namespace mervox::testing {

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() { link_ = std::make_unique<serial::SerialLink>(workdir_.path(), connections_, tasks_); }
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

  Workdir workdir_;
  std::map<std::string, std::unique_ptr<Pty>> boards_;
  http::PageConnections connections_;
  TaskGroup tasks_;  // the pumps' threads
  std::unique_ptr<serial::SerialLink> link_;
  std::shared_ptr<RecordingPage> code_page_ = std::make_shared<RecordingPage>();
  std::shared_ptr<RecordingPage> device_page_ = std::make_shared<RecordingPage>();
};

}  // namespace mervox::testing
