#pragma once

#include "http/controller.h"

namespace mervox::controllers {

// What a request gets when no handler takes it: a redirect to "/".
class ErrorHandler : public http::Controller {
 public:
  void Error404(http::Context& c);
  void Error501(http::Context& c);
};

}  // namespace mervox::controllers
