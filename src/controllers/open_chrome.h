#pragma once

#include "http/controller.h"

namespace mervox::controllers {

// Opens the contest page in the browser, in the background.
class OpenChrome : public http::Controller {
 public:
  void Get(http::Context& c) override;
};

}  // namespace mervox::controllers
