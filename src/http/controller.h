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

namespace mervox::app {
struct ServiceContext;
}

namespace mervox::http {

class WsConnection;

// One request as a handler sees it, and the answer it builds.
class Context {
 public:
  // Turns the request's connection into a WebSocket; given by the session.
  using Upgrader = std::function<Result<std::shared_ptr<WsConnection>>(const Request&)>;

  Context(const Request& request, Response& response, app::ServiceContext& service, Upgrader upgrader);

  std::string_view Method() const;
  std::string_view Header(std::string_view name) const;
  // A path parameter by its name with the colon (":did").
  std::string Param(std::string_view name) const;
  // A form value: the body's fields first, then the query's.
  std::string FormValue(std::string_view name) const;

  // A plain-text answer.
  void Reply(std::string body, unsigned status = 200);
  // The standard refusal of an unimplemented operation.
  void MethodNotAllowed();

  // Hands the connection to the WebSocket layer; no HTTP answer follows.
  Result<std::shared_ptr<WsConnection>> Upgrade();
  bool upgraded() const { return upgraded_; }

  app::ServiceContext& service() { return service_; }
  const Request& request() const { return request_; }
  Response& response() { return response_; }

  // Filled in by the dispatcher before the handler runs.
  std::vector<std::pair<std::string, std::string>>& params() { return params_; }
  Form& form() { return form_; }

 private:
  const Request& request_;
  Response& response_;
  app::ServiceContext& service_;
  Upgrader upgrader_;
  bool upgraded_ = false;
  std::vector<std::pair<std::string, std::string>> params_;
  Form form_;
};

// A route's handler: a fresh object per request, one operation per method.
// Operations that a handler does not implement answer 405.
class Controller {
 public:
  virtual ~Controller() = default;
  virtual void Get(Context& c) { c.MethodNotAllowed(); }
  virtual void Post(Context& c) { c.MethodNotAllowed(); }
  virtual void Put(Context& c) { c.MethodNotAllowed(); }
  virtual void Delete(Context& c) { c.MethodNotAllowed(); }
  virtual void Patch(Context& c) { c.MethodNotAllowed(); }
  virtual void Options(Context& c) { c.MethodNotAllowed(); }
  virtual void Head(Context& c) { c.MethodNotAllowed(); }
  virtual void Trace(Context& c) { c.MethodNotAllowed(); }
  virtual void Connect(Context& c) { c.MethodNotAllowed(); }
  // The action of the WebSocket routes.
  virtual void Join(Context& c) { c.MethodNotAllowed(); }
};

using ControllerFactory = std::function<std::unique_ptr<Controller>()>;

template <class T>
ControllerFactory Make() {
  return [] { return std::make_unique<T>(); };
}

}  // namespace mervox::http
