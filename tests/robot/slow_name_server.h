#pragma once

// A name server on 127.0.0.1:53 of the test's own network (test_network.h),
// where the test's resolv.conf sends every look-up: it answers each query
// for an address (A) with `address`, any other with no record, after
// `delay`. Queries that are still waiting when it goes get no answer.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace mervox::testing {

class SlowNameServer {
 public:
  SlowNameServer(std::chrono::milliseconds delay, const std::string& address)
      : delay_(delay),
        address_(boost::asio::ip::make_address_v4(address).to_bytes()),
        socket_(io_, {boost::asio::ip::make_address("127.0.0.1"), 53}) {
    Receive();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SlowNameServer() {
    io_.stop();
    thread_.join();
  }
  SlowNameServer(const SlowNameServer&) = delete;
  SlowNameServer& operator=(const SlowNameServer&) = delete;

  int queries() const { return queries_; }

 private:
  void Receive() {
    socket_.async_receive_from(boost::asio::buffer(buffer_), from_, [this](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      if (n > 12) {
        ++queries_;
        auto timer = std::make_shared<boost::asio::steady_timer>(io_, delay_);
        auto answer = std::make_shared<std::string>(Answer(std::string(buffer_.data(), n)));
        timer->async_wait([this, timer, answer, to = from_](boost::system::error_code e) {
          if (!e) socket_.send_to(boost::asio::buffer(*answer), to);
        });
      }
      Receive();
    });
  }

  // The answer to `query`: its header as a response, its question, and one
  // address record when it asks for one.
  std::string Answer(const std::string& query) const {
    std::size_t end = 12;  // the question's name, then its type and class
    while (end < query.size() && query[end] != 0) end += 1 + static_cast<unsigned char>(query[end]);
    end += 5;
    if (end > query.size()) return {};
    const bool wants_address = query[end - 4] == 0 && query[end - 3] == 1;
    std::string answer = query.substr(0, end);
    answer[2] = static_cast<char>(0x81);  // a response, recursion desired
    answer[3] = static_cast<char>(0x80);  // recursion available, no error
    answer[6] = 0;
    answer[7] = wants_address ? 1 : 0;
    answer[8] = answer[9] = answer[10] = answer[11] = 0;
    if (wants_address) {
      answer += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
      answer.append(reinterpret_cast<const char*>(address_.data()), address_.size());
    }
    return answer;
  }

  const std::chrono::milliseconds delay_;
  const boost::asio::ip::address_v4::bytes_type address_;
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint from_;
  std::array<char, 512> buffer_;
  std::atomic<int> queries_{0};
  std::thread thread_;
};

}  // namespace mervox::testing
