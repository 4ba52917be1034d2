#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include <array>

#include "http/body_budget.h"
#include "http/dispatcher.h"
#include "http/join_threads.h"
#include "http/ws_connection.h"
#include "util/blocking_pool.h"
#include "util/console.h"

namespace mervox::http {

// What every connection of one listener shares.
struct SessionServices {
  const Dispatcher& dispatcher;
  BlockingPool& blocking;      // handlers that wait on something slow
  JoinThreads& join_threads;   // one thread per WebSocket handler
  Console& console;
  std::chrono::milliseconds page_stall_limit;  // see WsConnection
  BodyBudget& bodies;  // the request bodies held at once, over all connections
};

// One accepted TCP connection. Requests are read, routed and answered on the
// connection's strand. A request's header is judged before its body is read:
// one that the Host, Origin or fetch-metadata rules refuse, or whose body is
// larger than kBodyLimit or finds no room in the shared BodyBudget, is
// answered from its header and the connection closes, so that a body that
// nobody wants is never held.
// connection's strand, one after the other, with no thread of its own: quick
// handlers run right there, handlers that wait on something slow run on the
// blocking pool, and a WebSocket handler gets a thread of its own, which it
// keeps for the connection's life.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The largest request body that is read: far more than the largest form
  // a page posts (a port and a line for the board), yet bounded.
  static constexpr std::uint64_t kBodyLimit = 8ull * 1024 * 1024;

  // `socket` must be bound to a strand of its own.
  Session(boost::asio::ip::tcp::socket socket, SessionServices services);
  ~Session();

  // Starts serving; returns at once.
  void Start();
  // Ends the connection from another thread; never waits.
  void Abort();

 private:
  void ReadRequest();
  void OnHeader(boost::system::error_code error);
  void OnRead(boost::system::error_code error);
  // Answers `refusal` and closes, reading nothing more of the request but
  // what the peer still sends meanwhile, which is dropped.
  void Refuse(unsigned status);
  void DropInput();
  void ReleaseBody();
  void Dispatch();
  void Answer();
  void Close();
  Result<std::shared_ptr<WsConnection>> Upgrade(const Request& request, const Context::Claim& claim);

  boost::asio::any_io_executor executor_;  // the connection's strand
  boost::beast::tcp_stream stream_;         // moved into the WebSocket on upgrade
  SessionServices services_;
  unsigned short local_port_ = 0;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Request request_;
  Response response_;
  std::unique_ptr<Context> context_;
  std::shared_ptr<WsConnection> websocket_;  // touched on the strand only
  std::uint64_t reserved_ = 0;               // of the body budget, for this request
  std::array<char, 16 * 1024> dropped_{};    // where refused input goes
  std::atomic<bool> aborted_{false};
};

}  // namespace mervox::http
