#include "controllers/ws_device.h"

namespace mervox::controllers {

// Placeholder: holds the endpoint's slot until its commands land.
void WsDevice::Join(http::Context& c) {
  auto connection = Accept(c, http::WsSlot::WsScratch);
  if (!connection) return;
  RunLoop(c, http::WsSlot::WsScratch, connection, [](std::string_view) {});
}

}  // namespace mervox::controllers
