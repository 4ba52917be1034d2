#include "http/dispatcher.h"

#include <array>

#include "http/cors.h"
#include "http/origin.h"
#include "util/strings.h"

namespace mervox::http {

namespace {

constexpr std::array<std::string_view, 9> kKnownMethods = {
    "GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD", "TRACE", "CONNECT"};

void Refuse(Context& c) { c.Reply("Forbidden\n", 403); }

void RunOperation(Controller& controller, std::string_view method, bool join, Context& c) {
  if (join) return controller.Join(c);
  if (method == "GET") return controller.Get(c);
  if (method == "POST") return controller.Post(c);
  if (method == "PUT") return controller.Put(c);
  if (method == "DELETE") return controller.Delete(c);
  if (method == "PATCH") return controller.Patch(c);
  if (method == "OPTIONS") return controller.Options(c);
  if (method == "HEAD") return controller.Head(c);
  if (method == "TRACE") return controller.Trace(c);
  return controller.Connect(c);
}

void ParseForm(Context& c) {
  const auto target = c.request().target();
  const std::string_view t(target.data(), target.size());
  const std::size_t q = t.find('?');
  Form body_form;
  const std::string_view method = c.Method();
  if (method != "GET" && method != "HEAD") {
    const std::string_view content_type = c.Header("Content-Type");
    const std::string& body = c.request().body();
    if (content_type.find("multipart/form-data") != std::string_view::npos) {
      body_form.AddMultipart(body, MultipartBoundary(content_type));
    } else {
      body_form.AddUrlEncoded(body);
    }
  }
  // Body fields come first, so that they win over the query's.
  Form& form = c.form();
  form = std::move(body_form);
  if (q != std::string_view::npos) form.AddUrlEncoded(t.substr(q + 1));
}

}  // namespace

Dispatcher::Dispatcher(Router router, Settings settings)
    : router_(std::move(router)), settings_(std::move(settings)) {}

bool Dispatcher::HostAllowed(std::string_view host, unsigned short local_port) const {
  // Pages reach us by these names only; any other name is a page whose own
  // host name was pointed at this machine.
  const std::string port = ":" + std::to_string(local_port);
  const std::string lower = ToLower(host);
  return lower == "127.0.0.1" + port || lower == "localhost" + port;
}

void Dispatcher::Handle(Context& c, unsigned short local_port) const {
  const std::string_view method = c.Method();
  bool known = false;
  for (std::string_view m : kKnownMethods) known = known || m == method;
  if (!known) return c.MethodNotAllowed();

  ParseForm(c);

  if (ApplyCrossOrigin(c.request(), settings_.allowed_origins, c.response())) return;

  const auto target = c.request().target();
  std::string_view raw_path(target.data(), target.size());
  raw_path = raw_path.substr(0, raw_path.find('?'));
  const std::optional<std::string> path = DecodePath(raw_path);
  if (!path) return c.Reply("Bad Request\n", 400);

  auto host = c.request().find(boost::beast::http::field::host);
  if (host != c.request().end() &&
      !HostAllowed(std::string_view(host->value().data(), host->value().size()), local_port)) {
    return Refuse(c);
  }

  std::optional<Router::Match> match = router_.Find(method == "GET", *path);
  // WebSocket routes check the origin themselves, with their own refusal.
  const bool join = match && match->route->get_join;
  const std::string_view origin = c.Header("Origin");
  if (!join && !origin.empty() && !OriginAllowed(settings_.allowed_origins, origin)) {
    return Refuse(c);
  }
  if (!join && IsCrossSiteWithoutAllowedOrigin(c.Header("Sec-Fetch-Site"), origin, settings_.allowed_origins)) {
    return Refuse(c);
  }

  try {
    if (!match) {
      if (settings_.not_found) settings_.not_found(c);
      return;
    }
    c.params() = std::move(match->params);
    std::unique_ptr<Controller> controller = match->route->make();
    RunOperation(*controller, method, join, c);
  } catch (...) {
    // A fault inside a handler ends this request only; the answer carries
    // what the handler had written, and no detail reaches the peer.
  }
}

}  // namespace mervox::http
