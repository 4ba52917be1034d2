#pragma once

#include "controllers/ws_base.h"
#include "util/console.h"

namespace mervox::robot {
class RobotState;
}

namespace mervox::controllers {

// /ws/ipal: the page's robot connection. Each message is one robot command,
// run to its end (requests and pauses included) before the next is read.
class WsIpal : public WsBase {
 public:
  WsIpal(http::PageConnections& connections, pages::PageLog& page_log, robot::RobotState& robot, Console& console)
      : WsBase(connections, page_log), robot_(robot), console_(console) {}

  void Join(http::Context& c) override;

 private:
  robot::RobotState& robot_;
  Console& console_;
};

}  // namespace mervox::controllers
