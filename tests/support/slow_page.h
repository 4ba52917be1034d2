#pragma once

// A WebSocket page that reads only when told to: what the service sends it
// piles up in the service's queue and in the socket buffers meanwhile.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace mervox::testing {

class SlowPage {
 public:
  static constexpr char kAllowed[] = "http://localhost:8000";

  SlowPage() {
    ws_.control_callback([this](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
      if (kind == boost::beast::websocket::frame_type::pong) ++pongs_;
    });
  }
  // A `receive_buffer` in bytes keeps the page's socket from taking more
  // than about that much (no autotuning), so that what the page has not
  // read waits in the service.
  bool Connect(std::uint16_t port, const std::string& path, int receive_buffer = 0) {
    boost::beast::error_code ec;
    if (receive_buffer > 0) {
      auto& socket = boost::beast::get_lowest_layer(ws_).socket();
      socket.open(boost::asio::ip::tcp::v4(), ec);
      if (!ec) socket.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer), ec);
      if (ec) return false;
    }
    boost::beast::get_lowest_layer(ws_).connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return false;
    ws_.set_option(boost::beast::websocket::stream_base::decorator(
        [](boost::beast::websocket::request_type& req) { req.set(boost::beast::http::field::origin, kAllowed); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), path, ec);
    return !ec;
  }
  std::optional<std::string> Read() {
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return boost::beast::buffers_to_string(buffer.data());
  }
  bool Ping() {
    boost::beast::error_code ec;
    ws_.ping({}, ec);
    return !ec;
  }
  int pongs() const { return pongs_; }
  bool Send(const std::string& text) {
    boost::beast::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(text), ec);
    return !ec;
  }
  // Resets the connection (RST): the service's next write to it fails.
  void Reset() {
    boost::beast::error_code ec;
    auto& socket = boost::beast::get_lowest_layer(ws_).socket();
    socket.set_option(boost::asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{io_};
  int pongs_ = 0;
};

}  // namespace mervox::testing
