#pragma once

#include <boost/beast/http.hpp>

namespace mervox::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

}  // namespace mervox::http
