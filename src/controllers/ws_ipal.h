#pragma once

#include "controllers/ws_base.h"

namespace mervox::controllers {

// /ws/ipal: the page's robot connection. Each message is one robot command,
// run to its end (requests and pauses included) before the next is read.
class WsIpal : public WsBase {
 public:
  void Join(http::Context& c) override;
};

}  // namespace mervox::controllers
