#pragma once

#include <functional>
#include <string>

#include "http/controller.h"

namespace mervox::controllers {

// GET /status: the diagnostics report, so that a teacher who types the
// address into the browser sees at once that the service answers and what
// it sees.
class Diagnostics : public http::Controller {
 public:
  explicit Diagnostics(const std::function<std::string()>& report) : report_(report) {}
  void Get(http::Context& c) override;
  // Quick (no tool is waited for), but it reads the system's device list.
  bool Blocks() const override { return true; }

 private:
  const std::function<std::string()>& report_;
};

}  // namespace mervox::controllers
