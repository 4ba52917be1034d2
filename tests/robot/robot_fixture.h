#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/page_connections.h"
#include "support/recording_page.h"
#include "robot/robot_link.h"
#include "robot/robot_state.h"
#include "robot/stand_in_robot.h"
#include "robot/test_network.h"

namespace mervox::testing {

// Settings that keep every request and announcement inside the test's own
// network: the robot is the stand-in, the default address is its address and
// announcements go to `announce_port` on 127.0.0.1 (nothing need listen
// there).
inline robot::RobotSettings TestNetworkSettings(std::uint16_t robot_port, std::uint16_t announce_port = 9) {
  robot::RobotSettings settings;
  settings.port = robot_port;
  settings.default_address = kRobotAddress;
  settings.limits.connect = std::chrono::seconds(2);
  settings.limits.exchange = std::chrono::seconds(5);
  settings.pause = std::chrono::milliseconds(50);
  settings.discovery.destination = "127.0.0.1";
  settings.discovery.port = announce_port;
  settings.discovery.interval = std::chrono::milliseconds(100);
  settings.discovery.max_announcements = 2;
  return settings;
}

// Captures the console's lines.
class ConsoleCapture {
 public:
  Console& console() { return console_; }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  Console console_{[this](std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }};
};

// A robot link as the service makes one, with the stand-in robot behind it
// and a recording page connected as the robot page. Only in a binary with
// the test's own network (test_network.h).
struct RobotLinkFixture {
  using Adjust = std::function<void(robot::RobotSettings&)>;

  explicit RobotLinkFixture(const Adjust& adjust = {}) : state(Settings(robot.port(), adjust)) {
    connections.Store(pages::Page::kRobot, page);
  }

  static robot::RobotSettings Settings(std::uint16_t robot_port, const Adjust& adjust) {
    robot::RobotSettings settings = TestNetworkSettings(robot_port);
    if (adjust) adjust(settings);
    return settings;
  }

  // Connects the link to the stand-in and forgets what that took.
  void UseStandIn() { state.SetBotIP(kRobotAddress); }

  RobotOnItsSide robot;
  robot::RobotState state;
  http::PageConnections connections;
  ConsoleCapture console;
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
  robot::RobotLink link{state, connections, console.console()};
};

}  // namespace mervox::testing
