#include "controllers/ws_code.h"

namespace mervox::controllers {

// Placeholder: holds the endpoint's slot until its commands land.
void WsCode::Join(http::Context& c) {
  auto connection = Accept(c, http::WsSlot::WSCode);
  if (!connection) return;
  RunLoop(c, http::WsSlot::WSCode, connection, [](std::string_view) {});
}

}  // namespace mervox::controllers
