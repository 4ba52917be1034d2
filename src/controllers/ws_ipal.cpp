#include "controllers/ws_ipal.h"

namespace mervox::controllers {

// Placeholder: holds the endpoint's slot until its commands land.
void WsIpal::Join(http::Context& c) {
  auto connection = Accept(c, http::WsSlot::WsIpalLink);
  if (!connection) return;
  RunLoop(c, http::WsSlot::WsIpalLink, connection, [](std::string_view) {});
}

}  // namespace mervox::controllers
