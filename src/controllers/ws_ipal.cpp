#include "controllers/ws_ipal.h"

#include <memory>

#include "robot/dispatch.h"
#include "robot/robot_state.h"

namespace mervox::controllers {

void WsIpal::Join(http::Context& c) {
  std::shared_ptr<http::WsConnection> connection = Accept(c, pages::Page::kRobot);
  if (!connection) return;
  // Answers go to the page's live connection rather than to `connection`, so that a
  // command still running when a newer page took over answers that page.
  // A newer page closes this connection: the command it runs then ends at
  // once (its request aborts, its pauses end) and answers nobody, so that
  // replaced pages never pile up threads waiting on a robot that is gone.
  auto cancel = std::make_shared<robot::RequestStop>(&robot_.requests());
  connection->OnAbort([cancel] { cancel->StopAll(); });
  robot::RobotLink link{robot_, connections_, console_, cancel.get()};
  RunLoop(pages::Page::kRobot, connection,
          [&link](std::string_view message) { robot::HandlePageMessage(link, message); });
}

}  // namespace mervox::controllers
