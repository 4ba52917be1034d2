#include "http/server.h"

#include <chrono>

#include <boost/asio/strand.hpp>

#include "http/await.h"

namespace mervox::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// After a failed accept (out of file descriptors, above all) the listener
// waits this long before it tries again, instead of spinning.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// Connections taken at once when one is accepted. Each accept completion
// waits its turn behind every connection's ready work, so taking one per
// turn left the last of a burst of 1000 connections unserved for seconds.
constexpr int kAcceptBurst = 64;

#ifdef _WIN32
// Windows lets another socket bind over ours without it; with it, nobody can.
using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#endif

void SetAddressOptions(tcp::acceptor& acceptor, boost::system::error_code& ec) {
#ifdef _WIN32
  acceptor.set_option(ExclusiveAddressUse(true), ec);
#else
  // Lets a restarted service bind while the last run's connections sit in
  // TIME_WAIT. On POSIX systems it does not let a second program listen on
  // a port that is in use.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
}

}  // namespace

Server::Server(asio::io_context& io, const Dispatcher& dispatcher, BlockingPool& blocking, Console& console,
               Limits limits)
    : io_(io),
      join_threads_(
          limits.join_threads_per_endpoint,
          [&console](std::string_view what) {
            console.Print("WebSocket handler ended by an exception: " + std::string(what) + "\n");
          }),
      services_{dispatcher, blocking, join_threads_, console, limits.page_stall_limit, bodies_},
      acceptor_(asio::make_strand(io)),
      backoff_(acceptor_.get_executor()) {}

Server::~Server() { Stop(); }

Status Server::Listen(const std::string& address, std::uint16_t port) {
  boost::system::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return Error{ErrorCode::kIoError, "listen " + address + ": " + ec.message()};
  const tcp::endpoint endpoint(ip, port);
  Status status;
  RunOn(acceptor_.get_executor(), [&] {
    boost::system::error_code e;
    acceptor_.open(endpoint.protocol(), e);
    if (!e) SetAddressOptions(acceptor_, e);
    if (!e) acceptor_.bind(endpoint, e);
    if (!e) acceptor_.listen(asio::socket_base::max_listen_connections, e);
    if (!e) acceptor_.non_blocking(true, e);  // for the burst accepts
    if (e) {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      // Another program on the address is a busy port, not a broken one.
      const ErrorCode code = e == asio::error::address_in_use ? ErrorCode::kBusy : ErrorCode::kIoError;
      status = Error{code, "listen tcp " + address + ":" + std::to_string(port) + ": " + e.message()};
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
    if (ec) {
      // Out of descriptors (EMFILE, ENFILE) or another passing failure: the
      // pending connection stays queued; try again a little later.
      backoff_.expires_after(kAcceptBackoff);
      backoff_.async_wait([this](boost::system::error_code e) {
        if (!e && acceptor_.is_open()) AcceptNext();
      });
      return;
    }
    if (!StartSession(std::move(socket))) return;
    // Whatever else waits in the backlog now; a failure (out of
    // descriptors, or none left) leaves the rest to the next accept.
    for (int i = 1; i < kAcceptBurst; ++i) {
      tcp::socket next(asio::make_strand(io_));
      boost::system::error_code e;
      acceptor_.accept(next, e);
      if (e || !StartSession(std::move(next))) break;
    }
    AcceptNext();
  });
}

bool Server::StartSession(tcp::socket socket) {
  // A short message after a larger one must not wait for the peer's
  // delayed acknowledgement (up to 40 ms on Linux).
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto session = std::make_shared<Session>(std::move(socket), services_);
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    Track(session);
  }
  session->Start();
  return true;
}

void Server::Track(const std::shared_ptr<Session>& session) {
  // Forget the sessions that have ended, now and then, so the list stays
  // about as long as the number of open connections.
  static constexpr std::size_t kPruneEvery = 64;
  if (sessions_.size() % kPruneEvery == 0) {
    sessions_.remove_if([](const std::weak_ptr<Session>& s) { return s.expired(); });
  }
  sessions_.push_back(session);
}

void Server::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  CloseAll();
  join_threads_.JoinAll();
}

void Server::Unlisten() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
  CloseAll();
}

void Server::CloseAll() {
  RunOn(acceptor_.get_executor(), [&] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    backoff_.cancel();
  });
  std::list<std::weak_ptr<Session>> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(sessions_);
  }
  for (const std::weak_ptr<Session>& s : sessions) {
    if (std::shared_ptr<Session> session = s.lock()) session->Abort();
  }
}

}  // namespace mervox::http
