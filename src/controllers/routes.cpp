#include "controllers/routes.h"

#include <memory>

#include "controllers/device_connect.h"
#include "controllers/diagnostics.h"
#include "controllers/error.h"
#include "controllers/index.h"
#include "controllers/open_chrome.h"
#include "controllers/ws_code.h"
#include "controllers/ws_device.h"
#include "controllers/ws_ipal.h"

namespace mervox::controllers {

http::Router BuildRouter(const RouteServices& s) {
  http::Router router;
  router.Add("/", http::Make<Index>());
  router.Add("/device/:did/:action", [&s] { return std::make_unique<DeviceConnect>(s.serial, s.console); });
  router.Add("/status", [&s] { return std::make_unique<Diagnostics>(s.report); });
  router.Add("/open/chrome", [&s] { return std::make_unique<OpenChrome>(s.open_browser); });
  router.Add("/ws/device", [&s] { return std::make_unique<WsDevice>(s.ws, s.page_log, s.serial, s.console); },
             /*get_join=*/true);
  router.Add("/ws/code", [&s] { return std::make_unique<WsCode>(s.ws, s.page_log, s.serial, s.console, s.workdir, s.tool_runs); },
             /*get_join=*/true);
  router.Add("/ws/ipal", [&s] { return std::make_unique<WsIpal>(s.ws, s.page_log, s.robot, s.console); }, /*get_join=*/true);
  // A literal path of a dot and an asterisk, not a wildcard.
  router.Add("/.*", http::Make<Index>());
  return router;
}

std::optional<http::WsSlot> SlotOfEndpoint(std::string_view path) {
  if (path == "/ws/code") return http::WsSlot::WSCode;
  if (path == "/ws/device") return http::WsSlot::WsScratch;
  if (path == "/ws/ipal") return http::WsSlot::WsIpalLink;
  return std::nullopt;
}

void NotFound(http::Context& c) { ErrorHandler().Error404(c); }

}  // namespace mervox::controllers
