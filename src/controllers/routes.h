#pragma once

#include <optional>
#include <string_view>

#include "controllers/service_context.h"
#include "http/router.h"
#include "pages/pages.h"

namespace mervox::controllers {

// The service's route table, in the order of registration. `services` must
// outlive it.
http::Router BuildRouter(const ServiceContext& services);

}  // namespace mervox::controllers
