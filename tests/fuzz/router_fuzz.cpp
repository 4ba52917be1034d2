// The route table's path matching and the %-decoding of request paths.

#include <string>

#include "fuzz_input.h"
#include "http/router.h"

using namespace mervox;

namespace {

http::Router MakeRouter() {
  http::Router router;
  for (const char* pattern : {"/", "/device/:did/:action", "/open/chrome", "/.*"}) router.Add(pattern, nullptr);
  for (pages::Page page : pages::kAllPages) router.AddPage(page, nullptr);
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const http::Router router = MakeRouter();
  const std::string_view raw = fuzz::AsText(data, size);
  const std::optional<std::string> path = http::DecodePath(raw);
  if (!path) return 0;
  FUZZ_CHECK(path->size() <= raw.size());
  for (bool is_get : {true, false}) {
    std::optional<http::Router::Match> match = router.Find(is_get, *path);
    if (!match) continue;
    FUZZ_CHECK(match->route != nullptr);
    FUZZ_CHECK(is_get || !match->route->get_join);
    for (const auto& [name, value] : match->params) {
      // A parameter is one whole, non-empty segment.
      FUZZ_CHECK(!value.empty() && value.find('/') == std::string::npos);
      FUZZ_CHECK(name == ":did" || name == ":action");
    }
  }
  for (const std::string& segment : http::SplitPath(*path)) FUZZ_CHECK(!segment.empty());
  return 0;
}
