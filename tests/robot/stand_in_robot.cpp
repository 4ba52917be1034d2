#include "robot/stand_in_robot.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "support/network_namespace.h"

namespace mervox::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string HttpAnswer(unsigned status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " Stand-in\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

StandInRobot::StandInRobot(const std::string& address, std::uint16_t port, int network)
    : acceptor_(io_), answer_(HttpAnswer(200, "ok")) {
  {
    InNetworkNamespace there(network);
    const tcp::endpoint endpoint(asio::ip::make_address(address), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
  }
  port_ = acceptor_.local_endpoint().port();
  Accept();
  thread_ = std::thread([this] { io_.run(); });
}

StandInRobot::~StandInRobot() {
  io_.stop();
  thread_.join();
}

void StandInRobot::Reply(unsigned status, std::string body) { ReplyRaw(HttpAnswer(status, body)); }

void StandInRobot::ReplyRaw(std::string bytes) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(bytes);
  answer_never_ = false;
}

void StandInRobot::Delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void StandInRobot::ReplyNever() {
  std::lock_guard lock(mutex_);
  answer_never_ = true;
}

std::vector<StandInRobot::Request> StandInRobot::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> StandInRobot::RequestLines() const {
  std::vector<std::string> lines;
  for (const Request& request : Requests()) lines.push_back(request.line);
  return lines;
}

bool StandInRobot::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void StandInRobot::Accept() {
  acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
    if (ec) return;
    Serve(std::make_shared<tcp::socket>(std::move(socket)));
    Accept();
  });
}

void StandInRobot::Serve(std::shared_ptr<tcp::socket> socket) {
  auto buffer = std::make_shared<asio::streambuf>();
  asio::async_read_until(*socket, *buffer, "\r\n\r\n", [this, socket, buffer](error_code ec, std::size_t size) {
    if (ec) return;
    const auto at = Clock::now();
    std::string head(asio::buffers_begin(buffer->data()), asio::buffers_begin(buffer->data()) + size - 4);
    auto answer = std::make_shared<std::string>();
    bool never = false;
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(Request{head.substr(0, head.find("\r\n")), head, at});
      *answer = answer_;
      never = answer_never_;
      delay = delay_;
    }
    arrived_.notify_all();
    if (never) {
      held_.push_back(socket);
      return;
    }
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    timer->async_wait([socket, answer, timer](error_code) {
      asio::async_write(*socket, asio::buffer(*answer), [socket, answer](error_code, std::size_t) {
        error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
      });
    });
  });
}

}  // namespace mervox::testing
