#include "controllers/diagnostics.h"

namespace mervox::controllers {

void Diagnostics::Get(http::Context& c) {
  c.Reply(report_ ? report_() : std::string());
  // The report is no page to be kept: it changes with every request.
  c.response().set("Cache-Control", "no-store");
}

}  // namespace mervox::controllers
