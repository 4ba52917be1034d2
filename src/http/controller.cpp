#include "http/controller.h"

namespace mervox::http {

namespace beast_http = boost::beast::http;

Context::Context(const Request& request, Response& response, Upgrader upgrader)
    : request_(request), response_(response), upgrader_(std::move(upgrader)) {}

std::string_view Context::Method() const {
  auto method = request_.method_string();
  return {method.data(), method.size()};
}

std::string_view Context::Header(std::string_view name) const {
  auto it = request_.find(boost::beast::string_view(name.data(), name.size()));
  if (it == request_.end()) return {};
  auto value = it->value();
  return {value.data(), value.size()};
}

std::string Context::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

std::string Context::FormValue(std::string_view name) const { return form_.Value(name); }

void Context::Reply(std::string body, unsigned status) {
  response_.result(status);
  response_.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  response_.body() = std::move(body);
}

void Context::MethodNotAllowed() { Reply("Method Not Allowed\n", 405); }

Result<std::shared_ptr<WsConnection>> Context::Upgrade(const Claim& claim) {
  upgraded_ = true;
  if (!upgrader_) return Error{ErrorCode::kInvalidArgument, "this connection cannot be upgraded"};
  return upgrader_(request_, claim);
}

}  // namespace mervox::http
