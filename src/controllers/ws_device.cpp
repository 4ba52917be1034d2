#include "controllers/ws_device.h"

#include <string>

#include "serial/serial_failure.h"
#include "serial/serial_link.h"

namespace mervox::controllers {

void WsDevice::Join(http::Context& c) {
  std::shared_ptr<http::WsConnection> connection = Accept(c, pages::Page::kDevice);
  if (!connection) return;
  console_.Print("WsScratch WebSocket connected.\n");

  RunLoop(pages::Page::kDevice, connection, [this](std::string_view message) {
    console_.Print(std::string(message) + "\n");
    // The message goes unchanged: not split at its own line feeds, not trimmed.
    Status written = serial_.WriteLine(message);
    if (written.ok()) {
      console_.Print("Write to serial:" + std::string(message) + "\n");
      return;
    }
    const serial::FailureReport report = serial::ReportFailure(serial::SerialOperation::kDeviceMessage, written);
    if (!report.console_line.empty()) console_.Print(report.console_line);
    if (!report.reply.empty()) connections_.Send(pages::Page::kDevice, report.reply);
  });
}

}  // namespace mervox::controllers
