#pragma once

#include "http/controller.h"

namespace mervox::controllers {

// What a request gets when no route takes it: a redirect to "/".
void NotFound(http::Context& c);

}  // namespace mervox::controllers
