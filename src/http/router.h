#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/controller.h"
#include "pages/pages.h"

namespace mervox::http {

// Routes by path pattern. A pattern's segments are literal, or ":name" for
// one whole non-empty path segment. Empty segments (leading, trailing or
// repeated '/') never count; letter case does.
class Router {
 public:
  struct Route {
    std::vector<std::string> segments;
    ControllerFactory make;
    bool get_join = false;  // reachable by GET only, which runs Join
    // The page whose endpoint this is; the identity that every request on it
    // carries on, whatever the spelling of its path.
    std::optional<pages::Page> page;
  };
  struct Match {
    const Route* route = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
  };

  void Add(std::string_view pattern, ControllerFactory make);
  // A page's WebSocket endpoint, on its path (pages::EndpointPath): it exists
  // for GET alone and runs the handler's Join.
  void AddPage(pages::Page page, ControllerFactory make);

  // The route for a decoded path, among those registered for the method.
  std::optional<Match> Find(bool is_get, std::string_view path) const;

 private:
  std::vector<Route> routes_;
};

std::vector<std::string> SplitPath(std::string_view path);

}  // namespace mervox::http
