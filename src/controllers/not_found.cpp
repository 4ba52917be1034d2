#include "controllers/not_found.h"

namespace mervox::controllers {

void NotFound(http::Context& c) {
  http::Response& res = c.response();
  res.result(boost::beast::http::status::found);
  res.set(boost::beast::http::field::location, "/");
  if (c.Method() == "GET" || c.Method() == "HEAD") {
    res.set(boost::beast::http::field::content_type, "text/html; charset=utf-8");
  }
  if (c.Method() == "GET") res.body() = "<a href=\"/\">Found</a>.\n\n";
}

}  // namespace mervox::controllers
