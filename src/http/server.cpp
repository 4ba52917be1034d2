#include "http/server.h"

#include <boost/asio/strand.hpp>

#include "http/await.h"

namespace mervox::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Server::Server(asio::io_context& io, const Dispatcher& dispatcher, app::ServiceContext& service)
    : io_(io), dispatcher_(dispatcher), service_(service), acceptor_(asio::make_strand(io)) {}

Server::~Server() { Stop(); }

Status Server::Listen(const std::string& address, std::uint16_t port) {
  boost::system::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return Error{"listen " + address + ": " + ec.message()};
  const tcp::endpoint endpoint(ip, port);
  Status status;
  RunOn(acceptor_.get_executor(), [&] {
    boost::system::error_code e;
    acceptor_.open(endpoint.protocol(), e);
    // No SO_REUSEADDR: a second program on the port must fail to bind.
    if (!e) acceptor_.bind(endpoint, e);
    if (!e) acceptor_.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      status = Error{"listen tcp " + address + ":" + std::to_string(port) + ": " + e.message()};
      return;
    }
    port_ = acceptor_.local_endpoint(e).port();
    AcceptNext();
  });
  return status;
}

void Server::AcceptNext() {
  acceptor_.async_accept(asio::make_strand(io_), [this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      auto session = std::make_shared<Session>(std::move(socket), dispatcher_, service_);
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      JoinFinished();
      connections_.push_back(Connection{session, std::thread([session] { session->Run(); })});
    }
    AcceptNext();
  });
}

void Server::JoinFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->session->done()) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  RunOn(acceptor_.get_executor(), [&] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
  std::vector<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (Connection& c : connections) c.session->Abort();
  for (Connection& c : connections) {
    if (c.thread.joinable()) c.thread.join();
  }
}

}  // namespace mervox::http
