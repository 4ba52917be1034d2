#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/controller.h"
#include "http/router.h"

namespace mervox::http {

// What happens to one request between its arrival and its answer, in one
// direction: the method check, the refusals (Host, Origin), the cross-origin
// answer, the form, then the route. The origin is judged once, here, and the
// verdict travels on in the Context.
class Dispatcher {
 public:
  struct Settings {
    std::vector<std::string> allowed_origins;
    // Runs when no route matches (the redirect to "/").
    std::function<void(Context&)> not_found;
    // Told of an exception that escaped a handler, with its text.
    std::function<void(std::string_view what)> on_fault;
    // Told of each request that an allowed page sent and that goes on.
    std::function<void(std::string_view origin)> on_allowed_page = {};
  };

  // Where the rest of a request's work runs.
  enum class Where {
    kAnswered,   // nothing is left: the answer is in the Context
    kInline,     // `run` is quick: run it on the I/O thread
    kBlocking,   // `run` may wait on a device, a tool or the robot: the pool
    kOwnThread,  // `run` is a WebSocket Join: a thread of the connection's own
  };
  struct Plan {
    Where where = Where::kAnswered;
    std::function<void()> run;  // the handler; faults inside it end this request only
    std::optional<pages::Page> page;  // kOwnThread: the page whose endpoint the route is
  };

  Dispatcher(Router router, Settings settings);

  // Everything up to the handler. `local_port`: the port the request arrived
  // on, for the Host check. The Context must outlive the plan's `run`.
  Plan Prepare(Context& c, unsigned short local_port) const;

  // The refusal (a status) that the request's header alone earns by the
  // Host, Origin and fetch-metadata rules, or none; judged before its body
  // is read. Prepare applies the same rules again to the whole request.
  std::optional<unsigned> RefusalFromHeader(const Request& header, unsigned short local_port) const;

 private:
  // The refusals, in one place: a status to answer with, or nothing when the
  // request may go on. `route_checks_origin`: a WebSocket route, which
  // refuses a foreign page itself, with its own answer.
  std::optional<unsigned> Refusal(const Context& c, unsigned short local_port, bool route_checks_origin) const;
  bool HostAllowed(std::string_view host, unsigned short local_port) const;

  Router router_;
  Settings settings_;
};

}  // namespace mervox::http
