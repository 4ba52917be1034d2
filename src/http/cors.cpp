#include "http/cors.h"

#include <array>
#include <string_view>

#include "util/strings.h"

namespace mervox::http {

namespace {

namespace bh = boost::beast::http;

constexpr std::string_view kAllowMethods = "POST,GET";
constexpr std::string_view kAllowHeaders = "Origin,Content-Type,Authorization,Access-Control-Allow-Origin";
constexpr std::string_view kExposeHeaders = "Content-Length,Access-Control-Allow-Origin";
constexpr std::array<std::string_view, 4> kAllowedRequestHeaders = {
    "Origin", "Content-Type", "Authorization", "Access-Control-Allow-Origin"};

std::string_view HeaderValue(const Request& request, std::string_view name) {
  auto it = request.find(boost::beast::string_view(name.data(), name.size()));
  if (it == request.end()) return {};
  return {it->value().data(), it->value().size()};
}

// The requested header names that we allow, as the request wrote them.
std::string AcceptedHeaders(std::string_view requested) {
  std::string accepted;
  while (true) {
    const std::size_t comma = requested.find(',');
    std::string_view name = TrimSpace(requested.substr(0, comma));
    for (std::string_view allowed : kAllowedRequestHeaders) {
      if (EqualsIgnoreCase(name, allowed)) {
        if (!accepted.empty()) accepted += ',';
        accepted += name;
        break;
      }
    }
    if (comma == std::string_view::npos) break;
    requested.remove_prefix(comma + 1);
  }
  return accepted;
}

void SetCommon(Response& response, std::string_view origin) {
  response.set("Access-Control-Allow-Credentials", "true");
  response.set("Access-Control-Allow-Origin", std::string(origin));
  response.set("Access-Control-Expose-Headers", std::string(kExposeHeaders));
}

}  // namespace

bool IsPreflight(const Request& request) {
  const auto method = request.method_string();
  return std::string_view(method.data(), method.size()) == "OPTIONS" &&
         (!HeaderValue(request, "Access-Control-Request-Method").empty() ||
          !HeaderValue(request, "Access-Control-Request-Headers").empty());
}

bool ApplyCrossOrigin(const Request& request, bool allowed, Response& response) {
  const std::string_view origin = HeaderValue(request, "Origin");

  if (IsPreflight(request)) {
    const std::string_view requested_method = HeaderValue(request, "Access-Control-Request-Method");
    const std::string_view requested_headers = HeaderValue(request, "Access-Control-Request-Headers");
    if (allowed) {
      if (requested_method == "POST" || requested_method == "GET") {
        response.set("Access-Control-Allow-Methods", std::string(kAllowMethods));
      }
      const std::string headers = AcceptedHeaders(requested_headers);
      if (!headers.empty()) response.set("Access-Control-Allow-Headers", headers);
      SetCommon(response, origin);
    }
    response.result(bh::status::ok);
    response.body().clear();
    return true;
  }

  if (allowed) {
    SetCommon(response, origin);
    response.set("Access-Control-Allow-Methods", std::string(kAllowMethods));
    response.set("Access-Control-Allow-Headers", std::string(kAllowHeaders));
  }
  return false;
}

}  // namespace mervox::http
