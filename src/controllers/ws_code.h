#pragma once

#include "controllers/ws_base.h"

namespace mervox::controllers {

// /ws/code: the code connection. Reads the page's command records one at a
// time and runs each to its end (compile, uploads, helper programs, lines for
// the serial port); replies go to the page as base64 text messages.
class WsCode : public WsBase {
 public:
  void Join(http::Context& c) override;
};

}  // namespace mervox::controllers
