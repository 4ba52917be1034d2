#pragma once

#include "http/controller.h"

namespace mervox::controllers {

// The banner.
class Index : public http::Controller {
 public:
  void Get(http::Context& c) override;
};

}  // namespace mervox::controllers
