#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/dispatcher.h"
#include "http/join_threads.h"
#include "http/session.h"
#include "http/ws_connection.h"
#include "util/blocking_pool.h"
#include "util/console.h"
#include "util/status.h"

namespace mervox::http {

// The listener: accepts connections and serves each on the I/O thread (see
// Session). It owns the threads of the WebSocket handlers; Stop ends every
// connection and joins them.
class Server {
 public:
  struct Limits {
    // The most WebSocket handlers of one endpoint at work at once (see
    // JoinThreads). Each endpoint keeps one live page, so only handlers that
    // are still finishing a command after being replaced add to the count.
    std::size_t join_threads_per_endpoint = 16;
    // How long a page's outgoing queue may stay full (see WsConnection).
    std::chrono::milliseconds page_stall_limit = WsConnection::kStallLimit;
  };

  Server(boost::asio::io_context& io, const Dispatcher& dispatcher, BlockingPool& blocking, Console& console,
         Limits limits);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts accepting; port 0 picks a free port.
  Status Listen(const std::string& address, std::uint16_t port);
  std::uint16_t port() const { return port_; }

  // Threads that serve WebSocket handlers right now (for tests and benches).
  std::size_t join_threads() const { return join_threads_.running(); }
  // Handlers of `page`'s endpoint at work (holding a turn) right now.
  std::size_t busy_join_threads(pages::Page page) const { return join_threads_.busy(page); }

  // Gives the address up and ends every connection, as Stop does, but may
  // Listen again afterwards.
  void Unlisten();

  void Stop();

 private:
  void CloseAll();
  void AcceptNext();
  // Serves an accepted connection; false once the server is stopping.
  bool StartSession(boost::asio::ip::tcp::socket socket);
  void Track(const std::shared_ptr<Session>& session);

  boost::asio::io_context& io_;
  JoinThreads join_threads_;
  // Four of the largest bodies at once, or many small ones.
  BodyBudget bodies_{4 * Session::kBodyLimit};
  SessionServices services_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer backoff_;
  std::uint16_t port_ = 0;

  std::mutex mutex_;
  bool stopped_ = false;
  std::list<std::weak_ptr<Session>> sessions_;
};

}  // namespace mervox::http
