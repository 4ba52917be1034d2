#pragma once

// Loopback HTTP and WebSocket clients for the tests.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "util/channel.h"

namespace mervox::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool Has(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One request on a fresh connection to 127.0.0.1:port. Adds a Host header
// naming 127.0.0.1:port unless `headers` has one ("Host" with an empty value
// sends none).
HttpReply HttpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const Headers& headers = {}, const std::string& body = "");

// Whether GET / on 127.0.0.1:port answers 200 within about `limit`: a
// refused connection (the program not listening yet) is tried again every
// 20 ms; any answer ends the wait.
bool WaitListening(std::uint16_t port, std::chrono::milliseconds limit);

// A form POST of d=<json>.
HttpReply PostForm(std::uint16_t port, const std::string& target, const std::string& d_json);

// Sends raw bytes and reads until the server closes or `limit` passes.
std::string RawExchange(std::uint16_t port, const std::string& bytes,
                        std::chrono::milliseconds limit = std::chrono::seconds(5));

// A page's WebSocket connection. A reader thread collects every message.
class WsClient {
 public:
  struct Message {
    bool text = false;
    std::string data;
  };

  WsClient();
  ~WsClient();

  // Upgrades; on refusal gives false and `refusal` holds the HTTP answer.
  bool Connect(std::uint16_t port, const std::string& path, const std::string& origin = "http://localhost:8000",
               HttpReply* refusal = nullptr);
  bool Send(const std::string& text);
  // The next message, or nullopt when none comes within `limit` or the
  // connection has ended.
  std::optional<Message> Receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether the connection ended (read failed) within `limit`.
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether the server sent a close message before ending.
  bool got_close_frame() const { return got_close_frame_; }
  void Close();

 private:
  void ReadNext();

  boost::asio::io_context io_;
  std::unique_ptr<boost::beast::websocket::stream<boost::beast::tcp_stream>> ws_;
  boost::beast::flat_buffer buffer_;
  Channel<std::optional<Message>> inbox_{100000};
  std::thread thread_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> got_close_frame_{false};
};

}  // namespace mervox::testing
