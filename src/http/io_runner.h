#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "util/task_group.h"

namespace mervox::http {

// The threads (one, in the service) that complete the service's socket
// operations and run the quick request handlers. It owns them; Stop (or
// destruction) joins them. Stop it last, after everything that waits on
// socket operations has ended.
class IoRunner {
 public:
  // Told of an exception that escaped one connection's work; the connection
  // whose operation threw is gone with it, and the thread goes on.
  using FaultReport = std::function<void(std::string_view what)>;

  explicit IoRunner(unsigned threads, FaultReport on_fault = {});
  ~IoRunner();
  IoRunner(const IoRunner&) = delete;
  IoRunner& operator=(const IoRunner&) = delete;

  boost::asio::io_context& context() { return io_; }
  void Stop();

  // Whether the calling thread is one that runs an IoRunner's work: such a
  // thread must never wait for work it would have to run itself.
  static bool OnIoThread();

 private:
  void Run();

  boost::asio::io_context io_;
  FaultReport on_fault_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  TaskGroup threads_;
};

}  // namespace mervox::http
