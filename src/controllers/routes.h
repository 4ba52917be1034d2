#pragma once

#include "http/controller.h"
#include "http/router.h"

namespace mervox::controllers {

// The service's route table, in the order of registration.
http::Router BuildRouter();

// The handler for requests that no route takes.
void NotFound(http::Context& c);

}  // namespace mervox::controllers
