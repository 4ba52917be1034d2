#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/form.h"
#include "http/types.h"
#include "util/status.h"

namespace mervox::http {

class WsConnection;

// One request as a handler sees it, and the answer it builds.
class Context {
 public:
  // Called with the new connection before the page learns it is open, so
  // that whatever the page does once open already finds the connection.
  using Claim = std::function<void(const std::shared_ptr<WsConnection>&)>;
  // Turns the request's connection into a WebSocket; given by the session.
  using Upgrader = std::function<Result<std::shared_ptr<WsConnection>>(const Request&, const Claim&)>;

  Context(const Request& request, Response& response, Upgrader upgrader = {});

  std::string_view Method() const;
  std::string_view Header(std::string_view name) const;
  // A path parameter by its name with the colon (":did").
  std::string Param(std::string_view name) const;
  // A form value: the body's fields first, then the query's.
  std::string FormValue(std::string_view name) const;
  // Whether the request's Origin names an allowed page: judged once by the
  // dispatcher, before any handler runs.
  bool OriginAllowed() const { return origin_allowed_; }

  // A plain-text answer.
  void Reply(std::string body, unsigned status = 200);
  // The standard refusal of an unimplemented operation.
  void MethodNotAllowed();

  // Hands the connection to the WebSocket layer; no HTTP answer follows.
  // Waits for the handshake: only from a connection's own thread. Messages
  // queued from `claim` on are sent once the handshake is done.
  Result<std::shared_ptr<WsConnection>> Upgrade(const Claim& claim = {});
  bool upgraded() const { return upgraded_; }
  // Waits, after the handshake and before the first read, for one of the
  // endpoint's turns (see JoinThreads); false: the handler must end, as a
  // newer page took its place or the service stops.
  bool TakeTurn() const { return take_turn_ ? take_turn_() : true; }

  const Request& request() const { return request_; }
  Response& response() { return response_; }

  // Filled in by the dispatcher before the handler runs.
  std::vector<std::pair<std::string, std::string>>& params() { return params_; }
  Form& form() { return form_; }
  void set_origin_allowed(bool allowed) { origin_allowed_ = allowed; }
  void set_take_turn(std::function<bool()> take_turn) { take_turn_ = std::move(take_turn); }

 private:
  const Request& request_;
  Response& response_;
  Upgrader upgrader_;
  bool upgraded_ = false;
  bool origin_allowed_ = false;
  std::function<bool()> take_turn_;
  std::vector<std::pair<std::string, std::string>> params_;
  Form form_;
};

// A route's handler: a fresh object per request, one operation per method.
// Operations that a handler does not implement, and every other method,
// answer 405.
class Controller {
 public:
  virtual ~Controller() = default;
  virtual void Get(Context& c) { c.MethodNotAllowed(); }
  virtual void Post(Context& c) { c.MethodNotAllowed(); }
  // The action of the WebSocket routes. It runs on a thread of the
  // connection's own and may keep it for the connection's life.
  virtual void Join(Context& c) { c.MethodNotAllowed(); }

  // Whether the operations wait on something slow (a device, a tool, the
  // robot): such a handler runs on the small blocking pool, not on an I/O
  // thread.
  virtual bool Blocks() const { return false; }
};

using ControllerFactory = std::function<std::unique_ptr<Controller>()>;

template <class T, class... Args>
ControllerFactory Make(Args&... args) {
  return [&args...] { return std::make_unique<T>(args...); };
}

}  // namespace mervox::http
