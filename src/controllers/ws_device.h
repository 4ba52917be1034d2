#pragma once

#include "controllers/ws_base.h"

namespace mervox::controllers {

// The block-editor bridge, /ws/device: every message from the page is written
// to the open serial port as one line; without a port the page is answered
// "404 COM". What the device sends reaches the page through the pump.
class WsDevice : public WsBase {
 public:
  void Join(http::Context& c) override;
};

}  // namespace mervox::controllers
