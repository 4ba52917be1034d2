/*
 * Client side of the tests: one-shot HTTP requests, raw byte exchanges and a WebSocket client, all
 * to 127.0.0.1. The HTTP helpers open a new connection for each call and block until it is done.
 * WsClient connects on the caller's thread, then runs its reads and writes on a thread of its own
 * and hands messages over through inbox_, where an empty entry marks the end of the connection.
 * Close stops that thread and must finish before the stream is destroyed.
 */
#include "support/client.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>

namespace mervox::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::string Lower(std::string s) {
  // Taken as unsigned because tolower is undefined for negative character values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

tcp::endpoint Loopback(std::uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

template <class Message>
void CopyHeaders(const Message& m, HttpReply& reply) {
  // Names are stored in lower case, so tests look them up that way. If a header is repeated, the
  // last value stays.
  for (const auto& field : m) reply.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
}

}  // namespace

HttpReply HttpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const Headers& headers, const std::string& body) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(Loopback(port));
  bh::request<bh::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    if (Lower(name) == "host") {
      has_host = true;
      // An empty Host value sends no such header, and has_host keeps the default from being added
      // below.
      if (value.empty()) continue;
    }
    req.insert(name, value);
  }
  if (!has_host) req.set(bh::field::host, "127.0.0.1:" + std::to_string(port));
  req.body() = body;
  // Sets Content-Length, also for a POST or PUT without a body, where it becomes 0.
  if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
  bh::write(stream, req);

  beast::flat_buffer buffer;
  bh::response_parser<bh::string_body> parser;
  parser.body_limit(256 * 1024 * 1024);
  // A HEAD reply may announce a length but carries no body; without this the read would wait for
  // bytes that never come.
  if (method == "HEAD") parser.skip(true);
  bh::read(stream, buffer, parser);
  const auto& res = parser.get();
  HttpReply reply;
  reply.status = res.result_int();
  CopyHeaders(res, reply);
  reply.body = res.body();
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return reply;
}

bool WaitListening(std::uint16_t port, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kRetry{20};
  // Counts the pauses, not the time spent in requests: a limit of 1000 ms allows 50 tries.
  for (auto waited = std::chrono::milliseconds::zero(); waited < limit; waited += kRetry) {
    try {
      // The first reply settles it, so a status other than 200 gives false without another try.
      // Failed connections are what is retried.
      return HttpRequest(port, "GET", "/").status == 200;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(kRetry);
    }
  }
  return false;
}

HttpReply PostForm(std::uint16_t port, const std::string& target, const std::string& d_json) {
  std::string encoded = "d=";
  // Unsigned, so bytes above 127 are valid for isalnum and print as two hex digits. An opening
  // brace becomes %7B and a space %20.
  for (unsigned char c : d_json) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return HttpRequest(port, "POST", target, {{"Content-Type", "application/x-www-form-urlencoded"}}, encoded);
}

std::string RawExchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds limit) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(Loopback(port));
  // When the limit passes, the pending operation fails and the bytes received so far are returned.
  stream.expires_after(limit);
  std::string received;
  std::array<char, 4096> chunk;
  std::function<void()> read_more = [&] {
    stream.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
      // Appended before the error check, so bytes delivered along with an error are kept.
      received.append(chunk.data(), n);
      if (!ec) read_more();
    });
  };
  asio::async_write(stream, asio::buffer(bytes), [&](beast::error_code, std::size_t) {
    read_more();  // the server may answer before it has read everything
  });
  // Returns when no read is left to wait for, that is, after the server closes or the limit
  // passes. The handlers refer to locals of this function and are finished by then.
  io.run();
  return received;
}

WsClient::WsClient() = default;

WsClient::~WsClient() { Close(); }

bool WsClient::Connect(std::uint16_t port, const std::string& path, const std::string& origin, HttpReply* refusal) {
  ws_ = std::make_unique<websocket::stream<beast::tcp_stream>>(asio::make_strand(io_));
  beast::get_lowest_layer(*ws_).connect(Loopback(port));
  ws_->set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (!origin.empty()) req.set(bh::field::origin, origin);
  }));
  websocket::response_type res;
  beast::error_code ec;
  ws_->handshake(res, "127.0.0.1:" + std::to_string(port), path, ec);
  if (ec) {
    ended_ = true;  // a page whose upgrade failed has no open connection
    inbox_.Send(std::nullopt);
    if (refusal) {
      refusal->status = res.result_int();
      CopyHeaders(res, *refusal);
      refusal->body = res.body();
    }
    return false;
  }
  ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) got_close_frame_ = true;
  });
  // The first read must be queued before the thread starts, or run() would find no work and return
  // at once.
  ReadNext();
  thread_ = std::thread([this] { io_.run(); });
  return true;
}

void WsClient::ReadNext() {
  ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
    if (ec) {
      ended_ = true;
      inbox_.Send(std::nullopt);
      return;
    }
    inbox_.Send(Message{ws_->got_text(), beast::buffers_to_string(buffer_.data())});
    // Empties the buffer, as the next read would otherwise append to this message.
    buffer_.consume(buffer_.size());
    ReadNext();
  });
}

bool WsClient::Send(const std::string& text) {
  if (!ws_ || !thread_.joinable() || ended_) return false;
  // Shared with the write handler, which may still run after the wait below has given up.
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  // Posted so that the stream is used on the client's own thread, where the reads run as well.
  asio::post(ws_->get_executor(), [this, done, text] {
    ws_->text(true);
    // The handler holds the text until the write completes, because asio::buffer doesn't copy it.
    auto buffer = std::make_shared<std::string>(text);
    ws_->async_write(asio::buffer(*buffer), [done, buffer](beast::error_code ec, std::size_t) { done->set_value(!ec); });
  });
  return result.wait_for(std::chrono::seconds(10)) == std::future_status::ready && result.get();
}

std::optional<WsClient::Message> WsClient::Receive(std::chrono::milliseconds limit) {
  // The outer optional is empty when time ran out; the inner one is empty when the connection
  // ended.
  std::optional<std::optional<Message>> got = inbox_.ReceiveFor(limit);
  if (!got) return std::nullopt;
  if (!*got) {
    inbox_.Send(std::nullopt);  // keep the end visible to later calls
    return std::nullopt;
  }
  return **got;
}

bool WsClient::WaitClosed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Messages that are still queued are dropped here while the loop looks for the end marker.
    auto got = inbox_.ReceiveFor(std::chrono::milliseconds(50));
    if (got && !*got) {
      inbox_.Send(std::nullopt);
      return true;
    }
  }
  return ended_;
}

void WsClient::Close() {
  if (thread_.joinable()) {
    // Drops the TCP connection without a WebSocket close frame. The pending read then fails, run()
    // is left without work, and the join can complete.
    asio::post(ws_->get_executor(), [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(*ws_).socket().close(ignored);
    });
    thread_.join();
  }
  // Done after the join, because the handlers use ws_ until the thread has ended.
  ws_.reset();
}

}  // namespace mervox::testing
