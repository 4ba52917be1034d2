#include "controllers/open_chrome.h"

#include "app/browser.h"
#include "app/service_context.h"

namespace mervox::controllers {

void OpenChrome::Get(http::Context& c) {
  app::ServiceContext& service = c.service();
  Console& console = service.console;
  const app::ServiceOptions& options = service.options;
  service.tasks.Start([&console, &options] { app::RunChrome(console, options); });
  c.Reply("ok");
}

}  // namespace mervox::controllers
