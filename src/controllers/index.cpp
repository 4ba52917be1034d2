#include "controllers/index.h"

#include "util/platform_site.h"

namespace mervox::controllers {

void Index::Get(http::Context& c) {
  c.Reply(std::string("Mervox Service for the ") + kPlatformName + " platform, " + kPlatformWebAddress);
}

}  // namespace mervox::controllers
