#pragma once

#include "controllers/ws_base.h"

namespace mervox::controllers {

class WsIpal : public WsBase {
 public:
  void Join(http::Context& c) override;
};

}  // namespace mervox::controllers
