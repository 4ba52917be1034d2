#include "controllers/ws_ipal.h"

#include "robot/dispatch.h"

namespace mervox::controllers {

void WsIpal::Join(http::Context& c) {
  std::shared_ptr<http::WsConnection> connection = Accept(c, http::WsSlot::WsIpalLink);
  if (!connection) return;
  // Answers go through the slot rather than to `connection`, so that a
  // command still running when a newer page took over answers that page.
  robot::RobotLink link{robot_, ws_, console_};
  RunLoop(http::WsSlot::WsIpalLink, connection,
          [&link](std::string_view message) { robot::HandlePageMessage(link, message); });
}

}  // namespace mervox::controllers
