#pragma once

#include <string>
#include <vector>

#include "http/controller.h"
#include "http/router.h"

namespace mervox::http {

// What happens to one request between its arrival and its answer: the
// method check, the form, the cross-origin filter, the host and origin
// checks, routing, and the not-found handler.
class Dispatcher {
 public:
  struct Settings {
    std::vector<std::string> allowed_origins;
    // Runs when no route matches (the redirect to "/").
    std::function<void(Context&)> not_found;
  };

  Dispatcher(Router router, Settings settings);

  // `local_port`: the port the request arrived on, for the Host check.
  void Handle(Context& c, unsigned short local_port) const;

 private:
  bool HostAllowed(std::string_view host, unsigned short local_port) const;

  Router router_;
  Settings settings_;
};

}  // namespace mervox::http
