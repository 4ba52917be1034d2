#include "controllers/ws_device.h"

#include <string>

#include "app/service_context.h"
#include "serial/serial_link.h"

namespace mervox::controllers {

void WsDevice::Join(http::Context& c) {
  std::shared_ptr<http::WsConnection> connection = Accept(c, http::WsSlot::WsScratch);
  if (!connection) return;
  app::ServiceContext& service = c.service();
  service.console.Print("WsScratch WebSocket connected.\n");

  RunLoop(c, http::WsSlot::WsScratch, connection, [&service](std::string_view message) {
    service.console.Print(std::string(message) + "\n");
    // The message goes unchanged: not split at its own line feeds, not trimmed.
    Status written = service.serial.WriteLine(message);
    if (written.ok()) {
      service.console.Print("Write to serial:" + std::string(message) + "\n");
    } else if (serial::SerialLink::IsNoPortOpen(written)) {
      service.ws.WriteText(http::WsSlot::WsScratch, "404 COM");
    } else {
      service.console.Print(written.message() + "\n");
    }
  });
}

}  // namespace mervox::controllers
