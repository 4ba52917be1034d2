#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervox::testing {

// Stands in for the robot's HTTP interface: records every
// request byte for byte and answers the way the test chose. Its own thread
// serves the connections one after another.
class StandInRobot {
 public:
  using Clock = std::chrono::steady_clock;

  struct Request {
    std::string line;  // the request line, without its CR LF
    std::string head;  // request line and header lines, up to the empty line
    Clock::time_point at;
  };

  // Listens on `address`:`port`; port 0 takes a free one. `network`, when
  // given, is the network namespace (an open descriptor) to listen in.
  explicit StandInRobot(const std::string& address, std::uint16_t port = 0, int network = -1);
  ~StandInRobot();
  StandInRobot(const StandInRobot&) = delete;
  StandInRobot& operator=(const StandInRobot&) = delete;

  std::uint16_t port() const { return port_; }

  // How requests from now on are answered: a well-formed HTTP/1.1 answer ...
  void Reply(unsigned status, std::string body);
  // ... exactly these bytes, after which the connection is closed ...
  void ReplyRaw(std::string bytes);
  // ... or nothing at all, with the connection kept open.
  void ReplyNever();
  // Answers from now on wait this long after the request came.
  void Delay(std::chrono::milliseconds delay);

  std::vector<Request> Requests() const;
  std::vector<std::string> RequestLines() const;
  // Waits until `count` requests have come; false on the time-out.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Accept();
  void Serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> held_;  // io thread only

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Request> requests_;
  std::string answer_;
  bool answer_never_ = false;
  std::chrono::milliseconds delay_{0};

  std::thread thread_;
};

// Builds an HTTP/1.1 answer with a Content-Length.
std::string HttpAnswer(unsigned status, const std::string& body);

}  // namespace mervox::testing
