#pragma once

#include <optional>
#include <string_view>

#include "controllers/route_services.h"
#include "http/controller.h"
#include "http/router.h"
#include "http/ws_slots.h"

namespace mervox::controllers {

// The service's route table, in the order of registration. `services` must
// outlive it.
http::Router BuildRouter(const RouteServices& services);

// The connection slot of a WebSocket endpoint's path; none for other paths.
std::optional<http::WsSlot> SlotOfEndpoint(std::string_view path);

// The handler for requests that no route takes.
void NotFound(http::Context& c);

}  // namespace mervox::controllers
