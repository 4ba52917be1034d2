#include "http/dispatcher.h"

#include <exception>

#include <array>
#include <memory>

#include "http/cors.h"
#include "http/origin.h"
#include "util/strings.h"

namespace mervox::http {

namespace {

constexpr std::array<std::string_view, 9> kKnownMethods = {
    "GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD", "TRACE", "CONNECT"};

void RunOperation(Controller& controller, std::string_view method, bool join, Context& c) {
  if (join) return controller.Join(c);
  if (method == "GET") return controller.Get(c);
  if (method == "POST") return controller.Post(c);
  // No handler serves another method.
  c.MethodNotAllowed();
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
  const std::string port = std::to_string(local_port);
  const std::string lower = ToLower(host);
  for (const std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (lower.size() == name.size() + 1 + port.size() && lower.starts_with(name) && lower[name.size()] == ':' &&
        lower.ends_with(port))
      return true;
  }
  return false;
}

std::optional<unsigned> Dispatcher::Refusal(const Context& c, unsigned short local_port,
                                            bool route_checks_origin) const {
  auto host = c.request().find(boost::beast::http::field::host);
  if (host != c.request().end() &&
      !HostAllowed(std::string_view(host->value().data(), host->value().size()), local_port)) {
    return 403;
  }
  // A page of a foreign origin may ask a pre-flight (it learns nothing from
  // the answer) but reaches no handler.
  const bool foreign_page = !c.Header("Origin").empty() && !c.OriginAllowed();
  if (foreign_page && !route_checks_origin && !IsPreflight(c.request())) return 403;
  // Another site's page without an Origin (a GET by <img>, <script>, a link)
  // is known by the browser's fetch metadata.
  if (!route_checks_origin && !IsPreflight(c.request()) &&
      IsCrossSiteWithoutAllowedOrigin(c.Header("Sec-Fetch-Site"), c.Header("Origin"), settings_.allowed_origins)) {
    return 403;
  }
  return std::nullopt;
}

std::optional<unsigned> Dispatcher::RefusalFromHeader(const Request& header, unsigned short local_port) const {
  Response unused;
  Context c(header, unused);
  // An unknown method is answered first, by Prepare.
  bool known = false;
  for (std::string_view m : kKnownMethods) known = known || m == c.Method();
  if (!known) return std::nullopt;
  const auto target = header.target();
  std::string_view raw_path(target.data(), target.size());
  const std::optional<std::string> path = DecodePath(raw_path.substr(0, raw_path.find('?')));
  if (!path) return std::nullopt;  // Prepare answers it
  const std::optional<Router::Match> match = router_.Find(c.Method() == "GET", *path);
  c.set_origin_allowed(OriginAllowed(settings_.allowed_origins, c.Header("Origin")));
  return Refusal(c, local_port, match && match->route->get_join);
}

Dispatcher::Plan Dispatcher::Prepare(Context& c, unsigned short local_port) const {
  const std::string_view method = c.Method();
  bool known = false;
  for (std::string_view m : kKnownMethods) known = known || m == method;
  if (!known) {
    c.MethodNotAllowed();
    return {};
  }

  const auto target = c.request().target();
  std::string_view raw_path(target.data(), target.size());
  raw_path = raw_path.substr(0, raw_path.find('?'));
  const std::optional<std::string> path = DecodePath(raw_path);
  if (!path) {
    c.Reply("Bad Request\n", 400);
    return {};
  }
  std::optional<Router::Match> match = router_.Find(method == "GET", *path);
  const bool join = match && match->route->get_join;

  c.set_origin_allowed(OriginAllowed(settings_.allowed_origins, c.Header("Origin")));

  if (std::optional<unsigned> status = Refusal(c, local_port, join)) {
    c.Reply(std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(*status))) + "\n",
            *status);
    return {};
  }
  if (c.OriginAllowed() && settings_.on_allowed_page) settings_.on_allowed_page(c.Header("Origin"));
  if (ApplyCrossOrigin(c.request(), c.OriginAllowed(), c.response())) return {};

  if (!match) {
    if (settings_.not_found) settings_.not_found(c);
    return {};
  }

  ParseForm(c);
  c.params() = std::move(match->params);
  std::shared_ptr<Controller> controller = match->route->make();
  Plan plan;
  plan.where = join ? Where::kOwnThread : controller->Blocks() ? Where::kBlocking : Where::kInline;
  plan.page = match->route->page;
  plan.run = [this, controller, &c, method = std::string(method), join] {
    // A fault inside a handler ends this request only; the answer carries
    // what the handler had written, and no detail reaches the peer.
    try {
      RunOperation(*controller, method, join, c);
    } catch (const std::exception& e) {
      if (settings_.on_fault) settings_.on_fault(e.what());
    } catch (...) {
      if (settings_.on_fault) settings_.on_fault("unknown exception");
    }
  };
  return plan;
}

}  // namespace mervox::http
