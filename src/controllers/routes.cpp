#include "controllers/routes.h"

#include <memory>

#include "controllers/device_connect.h"
#include "controllers/diagnostics.h"
#include "controllers/index.h"
#include "controllers/open_chrome.h"
#include "controllers/ws_code.h"
#include "controllers/ws_device.h"
#include "controllers/ws_ipal.h"

namespace mervox::controllers {

http::Router BuildRouter(const ServiceContext& s) {
  http::Router router;
  router.Add("/", http::Make<Index>());
  router.Add("/device/:did/:action", [&s] { return std::make_unique<DeviceConnect>(s.serial, s.console); });
  router.Add("/status", [&s] { return std::make_unique<Diagnostics>(s.report); });
  router.Add("/open/chrome", [&s] { return std::make_unique<OpenChrome>(s.open_browser); });
  router.AddPage(pages::Page::kDevice,
                 [&s] { return std::make_unique<WsDevice>(s.page_connections, s.page_log, s.serial, s.console); });
  router.AddPage(pages::Page::kCode, [&s] {
    return std::make_unique<WsCode>(s.page_connections, s.page_log, s.serial, s.console, s.workdir, s.user_files,
                                    s.tool_runs);
  });
  router.AddPage(pages::Page::kRobot,
                 [&s] { return std::make_unique<WsIpal>(s.page_connections, s.page_log, s.robot, s.console); });
  // A literal path of a dot and an asterisk, not a wildcard.
  router.Add("/.*", http::Make<Index>());
  return router;
}


}  // namespace mervox::controllers
