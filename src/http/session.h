#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/dispatcher.h"
#include "http/ws_connection.h"

namespace mervox::http {

// One accepted TCP connection, served on a thread of its own: requests one
// after the other, until the peer goes, or until a WebSocket handler takes
// the connection over and returns.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // `socket` must be bound to a strand of its own.
  Session(boost::asio::ip::tcp::socket socket, const Dispatcher& dispatcher, app::ServiceContext& service);

  void Run();
  // Ends the connection from another thread; the session's thread returns soon.
  void Abort();
  bool done() const { return done_; }

 private:
  Result<std::shared_ptr<WsConnection>> Upgrade(const Request& request);
  void CloseSocket();

  boost::asio::any_io_executor executor_;  // the connection's strand
  boost::beast::tcp_stream stream_;         // moved into the WebSocket on upgrade
  const Dispatcher& dispatcher_;
  app::ServiceContext& service_;
  std::shared_ptr<WsConnection> websocket_;  // touched on the strand only
  std::atomic<bool> aborted_{false};
  std::atomic<bool> done_{false};
};

}  // namespace mervox::http
