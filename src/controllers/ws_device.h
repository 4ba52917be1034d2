#pragma once

#include "controllers/ws_base.h"
#include "util/console.h"

namespace mervox::serial {
class SerialLink;
}

namespace mervox::controllers {

// The block-editor bridge, /ws/device: every message from the page is written
// to the open serial port as one line; without a port the page is answered
// "404 COM". What the device sends reaches the page through the pump.
class WsDevice : public WsBase {
 public:
  WsDevice(http::PageConnections& connections, pages::PageLog& page_log, serial::SerialLink& serial, Console& console)
      : WsBase(connections, page_log), serial_(serial), console_(console) {}

  void Join(http::Context& c) override;

 private:
  serial::SerialLink& serial_;
  Console& console_;
};

}  // namespace mervox::controllers
