#include "controllers/routes.h"

#include "controllers/device_connect.h"
#include "controllers/error.h"
#include "controllers/index.h"
#include "controllers/open_chrome.h"
#include "controllers/ws_code.h"
#include "controllers/ws_device.h"
#include "controllers/ws_ipal.h"

namespace mervox::controllers {

http::Router BuildRouter() {
  http::Router router;
  router.Add("/", http::Make<Index>());
  router.Add("/device/:did/:action", http::Make<DeviceConnect>());
  router.Add("/open/chrome", http::Make<OpenChrome>());
  router.Add("/ws/device", http::Make<WsDevice>(), /*get_join=*/true);
  router.Add("/ws/code", http::Make<WsCode>(), /*get_join=*/true);
  router.Add("/ws/ipal", http::Make<WsIpal>(), /*get_join=*/true);
  // A literal path of a dot and an asterisk, not a wildcard.
  router.Add("/.*", http::Make<Index>());
  return router;
}

void NotFound(http::Context& c) { ErrorHandler().Error404(c); }

}  // namespace mervox::controllers
