#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/dispatcher.h"
#include "http/session.h"
#include "util/status.h"

namespace mervox::http {

// The listener: accepts connections and serves each on a thread of its own.
// It owns those threads; Stop ends every connection and joins them.
class Server {
 public:
  Server(boost::asio::io_context& io, const Dispatcher& dispatcher, app::ServiceContext& service);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts accepting; port 0 picks a free port.
  Status Listen(const std::string& address, std::uint16_t port);
  std::uint16_t port() const { return port_; }

  void Stop();

 private:
  struct Connection {
    std::shared_ptr<Session> session;
    std::thread thread;
  };

  void AcceptNext();
  void JoinFinished();  // with mutex_ held

  boost::asio::io_context& io_;
  const Dispatcher& dispatcher_;
  app::ServiceContext& service_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;

  std::mutex mutex_;
  bool stopped_ = false;
  std::vector<Connection> connections_;
};

}  // namespace mervox::http
