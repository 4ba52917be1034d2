#pragma once

#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace mervox::http {

// The I/O threads that complete the service's socket operations. It owns its
// threads; Stop (or destruction) joins them. Stop it last, after everything
// that waits on socket operations has ended.
class IoRunner {
 public:
  explicit IoRunner(unsigned threads);
  ~IoRunner();
  IoRunner(const IoRunner&) = delete;
  IoRunner& operator=(const IoRunner&) = delete;

  boost::asio::io_context& context() { return io_; }
  void Stop();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace mervox::http
