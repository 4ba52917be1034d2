#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace mervox::http {

// The layer under a WebSocket stream that lets a burst of messages leave in
// one system call. While corked, a write is copied into a buffer and
// completes at once; the next write made uncorked (or one that would pass
// kCorkBytes) sends what waits and its own bytes with one gathered write, in
// order. The owner corks only while it knows more messages follow, so the
// last write of a burst always sends everything. Reads pass straight through.
// Use on the stream's strand only.
class CoalescingStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  static constexpr std::size_t kCorkBytes = 64 * 1024;

  explicit CoalescingStream(boost::beast::tcp_stream stream) : next_(std::move(stream)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  boost::beast::tcp_stream& next_layer() noexcept { return next_; }
  const boost::beast::tcp_stream& next_layer() const noexcept { return next_; }

  void set_corked(bool corked) noexcept { corked_ = corked; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return next_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) { StartWrite(buffers, std::move(handler)); }, handler,
        buffers);
  }

 private:
  template <class ConstBuffers, class Handler>
  void StartWrite(const ConstBuffers& buffers, Handler handler) {
    const std::size_t size = boost::asio::buffer_size(buffers);
    if (corked_ && pending_.size() + size <= kCorkBytes) {
      const std::size_t old_size = pending_.size();
      pending_.resize(old_size + size);
      boost::asio::buffer_copy(boost::asio::buffer(pending_.data() + old_size, size), buffers);
      boost::asio::post(next_.get_executor(),
                        boost::beast::bind_front_handler(std::move(handler), boost::beast::error_code{}, size));
      return;
    }
    if (pending_.empty()) {
      next_.async_write_some(buffers, std::move(handler));
      return;
    }
    // The caller learns about its own bytes only; a failure fails them too.
    boost::asio::async_write(
        next_, boost::beast::buffers_cat(boost::asio::const_buffer(pending_.data(), pending_.size()), buffers),
        FlushDone<Handler>{this, size, std::move(handler)});
  }

  // Completes a write that also sent the waiting bytes; runs where the
  // caller's handler wants to run.
  template <class Handler>
  struct FlushDone {
    CoalescingStream* stream;
    std::size_t size;
    Handler handler;

    using executor_type = boost::asio::associated_executor_t<Handler, CoalescingStream::executor_type>;
    executor_type get_executor() const noexcept {
      return boost::asio::get_associated_executor(handler, stream->next_.get_executor());
    }

    void operator()(boost::beast::error_code error, std::size_t) {
      stream->pending_.clear();
      std::move(handler)(error, error ? 0 : size);
    }
  };

  boost::beast::tcp_stream next_;
  std::string pending_;
  bool corked_ = false;
};

// The closing steps of a WebSocket stream, passed to the TCP stream.
inline void teardown(boost::beast::role_type role, CoalescingStream& stream, boost::beast::error_code& error) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), error);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, CoalescingStream& stream, TeardownHandler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace mervox::http
