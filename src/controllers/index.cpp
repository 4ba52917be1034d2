#include "controllers/index.h"

#include "app/service_options.h"

namespace mervox::controllers {

void Index::Get(http::Context& c) {
  c.Reply(std::string("Mervox Service for the ") + app::kPlatformName + " platform, " + app::kPlatformWebAddress);
}

}  // namespace mervox::controllers
