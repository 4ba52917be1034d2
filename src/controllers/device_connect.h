#pragma once

#include "http/controller.h"
#include "util/console.h"

namespace mervox::serial {
class SerialLink;
}

namespace mervox::controllers {

// The serial device endpoint, /device/:did/:action: lists ports (GET "list"),
// opens a port and starts its pump, closes it, writes a line to it (POST
// "open", "close", "send", with the command record in the form value d).
class DeviceConnect : public http::Controller {
 public:
  DeviceConnect(serial::SerialLink& serial, Console& console) : serial_(serial), console_(console) {}

  void Get(http::Context& c) override;
  void Post(http::Context& c) override;
  // Opening and writing wait on the devices.
  bool Blocks() const override { return true; }

 private:
  serial::SerialLink& serial_;
  Console& console_;
};

}  // namespace mervox::controllers
