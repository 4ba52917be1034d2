#include "app/single_instance.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace mervox::app {

void HandOver(std::uint16_t port, std::chrono::milliseconds limit) {
  namespace beast = boost::beast;
  namespace bh = beast::http;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  bh::request<bh::empty_body> request{bh::verb::get, "/open/chrome", 11};
  request.set(bh::field::host, "127.0.0.1:" + std::to_string(port));
  bh::response<bh::string_body> response;
  beast::flat_buffer buffer;

  stream.expires_after(limit);
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port);
  stream.async_connect(endpoint, [&](beast::error_code ec) {
    if (ec) return;
    bh::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
      if (ec) return;
      bh::async_read(stream, buffer, response, [](beast::error_code, std::size_t) {});
    });
  });
  io.run();
}

}  // namespace mervox::app
