#pragma once

#include "http/controller.h"

namespace mervox::controllers {

// The serial device endpoint, /device/:did/:action.
class DeviceConnect : public http::Controller {
 public:
  void Get(http::Context& c) override;
  void Post(http::Context& c) override;
};

}  // namespace mervox::controllers
