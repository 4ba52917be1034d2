#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervox::testing {

// Receives datagrams on a loopback port in its own thread.
class UdpListener {
 public:
  using Clock = std::chrono::steady_clock;
  struct Datagram {
    std::string bytes;
    boost::asio::ip::udp::endpoint from;
    Clock::time_point at;
  };

  // Listens on `address`:`port`; port 0 takes a free one.
  explicit UdpListener(const std::string& address = "127.0.0.1", std::uint16_t port = 0)
      : socket_(io_, {boost::asio::ip::make_address(address), port}) {
    Receive();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~UdpListener() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return socket_.local_endpoint().port(); }

  std::vector<Datagram> Datagrams() const {
    std::lock_guard lock(mutex_);
    return datagrams_;
  }
  bool WaitForDatagrams(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return datagrams_.size() >= count; });
  }

 private:
  void Receive() {
    socket_.async_receive_from(boost::asio::buffer(buffer_), from_, [this](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      {
        std::lock_guard lock(mutex_);
        datagrams_.push_back(Datagram{std::string(buffer_.data(), n), from_, Clock::now()});
      }
      arrived_.notify_all();
      Receive();
    });
  }

  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  std::array<char, 2048> buffer_{};
  boost::asio::ip::udp::endpoint from_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Datagram> datagrams_;
  std::thread thread_;
};

}  // namespace mervox::testing
