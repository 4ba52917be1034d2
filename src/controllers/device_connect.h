#pragma once

#include "http/controller.h"

namespace mervox::serial {
class SerialLink;
}

namespace mervox::controllers {

// The serial device endpoint, /device/:did/:action: lists ports (GET "list"),
// opens a port and starts its pump, closes it, writes a line to it (POST
// "open", "close", "send", with the command record in the form value d).
class DeviceConnect : public http::Controller {
 public:
  explicit DeviceConnect(serial::SerialLink& serial) : serial_(serial) {}

  void Get(http::Context& c) override;
  void Post(http::Context& c) override;
  // Port listing, opening and writing wait on the devices.
  bool Blocks() const override { return true; }

 private:
  serial::SerialLink& serial_;
};

}  // namespace mervox::controllers
