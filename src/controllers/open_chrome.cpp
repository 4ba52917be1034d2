#include "controllers/open_chrome.h"

namespace mervox::controllers {

void OpenChrome::Get(http::Context& c) {
  // The answer does not wait for the launch, nor depend on it.
  if (open_browser_) open_browser_();
  c.Reply("ok");
}

}  // namespace mervox::controllers
