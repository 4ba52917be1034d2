#pragma once

#include <cassert>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "http/io_runner.h"

namespace mervox::http {

struct IoResult {
  boost::system::error_code error;
  std::size_t bytes = 0;
};

// Starts an asynchronous operation on `executor` (a connection's strand) and
// waits for it. Lets a connection's own thread do blocking I/O while every
// touch of the socket stays on the strand. Never call it from an I/O thread.
template <class Executor, class Initiate>
IoResult Await(const Executor& executor, Initiate&& initiate) {
  assert(!IoRunner::OnIoThread() && "Await on an I/O thread waits for itself");
  auto done = std::make_shared<std::promise<IoResult>>();
  std::future<IoResult> result = done->get_future();
  boost::asio::post(executor, [done, &initiate] {
    initiate([done](boost::system::error_code error, std::size_t bytes = 0) {
      done->set_value(IoResult{error, bytes});
    });
  });
  try {
    return result.get();
  } catch (const std::future_error&) {  // the I/O thread was stopped first
    return IoResult{boost::asio::error::operation_aborted, 0};
  }
}

// Runs `fn` on `executor` and waits for it to finish; an exception from `fn`
// reaches the caller. Returns at once when the I/O thread was stopped
// before `fn` ran. Never call it from an I/O thread.
template <class Executor, class Fn>
void RunOn(const Executor& executor, Fn&& fn) {
  assert(!IoRunner::OnIoThread() && "RunOn on an I/O thread waits for itself");
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> result = done->get_future();
  boost::asio::post(executor, [done, &fn] {
    try {
      fn();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  try {
    result.get();
  } catch (const std::future_error& e) {
    if (e.code() != std::future_errc::broken_promise) throw;
  }
}

}  // namespace mervox::http
