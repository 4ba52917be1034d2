#include "http/router.h"

namespace mervox::http {

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> segments;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) segments.emplace_back(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

void Router::Add(std::string_view pattern, ControllerFactory make) {
  routes_.push_back(Route{SplitPath(pattern), std::move(make), false, std::nullopt});
}

void Router::AddPage(pages::Page page, ControllerFactory make) {
  routes_.push_back(Route{SplitPath(pages::EndpointPath(page)), std::move(make), true, page});
}

std::optional<Router::Match> Router::Find(bool is_get, std::string_view path) const {
  const std::vector<std::string> segments = SplitPath(path);
  for (const Route& route : routes_) {
    if (route.get_join && !is_get) continue;
    if (route.segments.size() != segments.size()) continue;
    Match match{&route, {}};
    bool ok = true;
    for (std::size_t i = 0; i < segments.size() && ok; ++i) {
      const std::string& want = route.segments[i];
      if (want.size() > 1 && want[0] == ':') {
        match.params.emplace_back(want, segments[i]);
      } else {
        ok = want == segments[i];
      }
    }
    if (ok) return match;
  }
  return std::nullopt;
}

}  // namespace mervox::http
