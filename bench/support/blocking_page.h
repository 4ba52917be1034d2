#pragma once

// A page for the benchmarks: one WebSocket client whose reads block in the
// calling thread, so the page adds as little as it can to what is measured
// (no reader thread, no hand-off per message).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

namespace mervox::bench {

class BlockingPage {
 public:
  bool Connect(std::uint16_t port, const std::string& path, const std::string& origin = "http://localhost:8000") {
    namespace websocket = boost::beast::websocket;
    boost::system::error_code error;
    ws_.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, error);
    if (error) return false;
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(boost::beast::http::field::origin, origin); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), path, error);
    return !error;
  }

  bool Send(std::string_view text) {
    boost::system::error_code error;
    ws_.text(true);
    ws_.write(boost::asio::buffer(text.data(), text.size()), error);
    return !error;
  }

  // The next message; nullopt when the connection ended.
  std::optional<std::string> Receive() {
    boost::system::error_code error;
    buffer_.clear();
    ws_.read(buffer_, error);
    if (error) return std::nullopt;
    return boost::beast::buffers_to_string(buffer_.data());
  }

  // The closing handshake: sends a close message and reads until the
  // server's close arrives and the connection ends.
  bool Close() {
    boost::system::error_code error;
    ws_.close(boost::beast::websocket::close_code::normal, error);
    return !error;
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
  boost::beast::flat_buffer buffer_;
};

}  // namespace mervox::bench
