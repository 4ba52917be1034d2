#pragma once

#include "controllers/route_services.h"
#include "http/controller.h"
#include "http/router.h"

namespace mervox::controllers {

// The service's route table, in the order of registration. `services` must
// outlive it.
http::Router BuildRouter(const RouteServices& services);

// The handler for requests that no route takes.
void NotFound(http::Context& c);

}  // namespace mervox::controllers
