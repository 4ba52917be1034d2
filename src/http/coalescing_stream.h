#pragma once

#include <cassert>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "http/on_strand.h"

namespace mervox::http {

// The layer under a WebSocket stream: one ordered queue of outgoing bytes,
// written by one gathered write at a time. Two kinds of writers share it in
// order: Beast's own writes (the handshake's answer, control frames), which
// are copied in, and the connection's data frames (Write). Both complete
// once their bytes have left: an accept that succeeds is one the page has
// seen, and the connection keeps its senders' back-pressure. Bytes that arrive while a write runs
// leave together with the next one. Reads pass straight through. Use on the
// stream's strand only.
class CoalescingStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using Done = std::function<void(boost::beast::error_code)>;

  explicit CoalescingStream(boost::beast::tcp_stream stream) : next_(std::move(stream)) {
    // Flush's first try must not wait; the asynchronous operations are not
    // affected.
    boost::beast::error_code ignored;
    next_.socket().non_blocking(true, ignored);
  }

  executor_type get_executor() noexcept { return next_.get_executor(); }
  boost::beast::tcp_stream& next_layer() noexcept { return next_; }
  const boost::beast::tcp_stream& next_layer() const noexcept { return next_; }

  // What a running write keeps alive (the connection that owns this stream),
  // since a write may still run when its writer has stopped waiting. Set
  // before the first write.
  void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return next_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  // Beast's writes: queued in order. They are small (a handshake answer,
  // control frames): the connection's messages go by Write.
  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          const std::size_t size = boost::asio::buffer_size(buffers);
          if (failed_) {
            boost::asio::post(next_.get_executor(), boost::beast::bind_front_handler(std::move(handler), failed_, 0));
            return;
          }
          const std::size_t old_size = waiting_.size();
          waiting_.resize(old_size + size);
          boost::asio::buffer_copy(boost::asio::buffer(waiting_.data() + old_size, size), buffers);
          // Done once the bytes have left, so that an accepted handshake is
          // one the page has seen. Held in a shared_ptr: Done copies.
          auto held = std::make_shared<std::decay_t<decltype(handler)>>(std::move(handler));
          waiting_done_.push_back([this, held, size](boost::beast::error_code error) {
            boost::asio::post(next_.get_executor(),
                              boost::beast::bind_front_handler(std::move(*held), error, error ? 0 : size));
          });
          Flush();
        },
        handler, buffers);
  }

  // Queues `bytes` (whole frames) behind what waits and leaves `bytes`
  // empty: when nothing waits, its buffer is taken rather than copied, and it
  // gets one back to reuse. `done` runs on the strand once they have been
  // written, or with the error that ended the writing; when the socket takes
  // them at once, before Write returns.
  void Write(std::string& bytes, Done done) {
    assert(RunningInStrand(next_.get_executor()));
    if (failed_) {
      bytes.clear();
      boost::asio::post(next_.get_executor(), [done = std::move(done), error = failed_] { done(error); });
      return;
    }
    if (waiting_.empty()) {
      waiting_.swap(bytes);
    } else {
      waiting_.append(bytes);
    }
    bytes.clear();
    waiting_done_.push_back(std::move(done));
    Flush();
  }

  // Runs `then` once every queued byte has been written or the writing
  // failed, so that a closing handshake's last frame leaves before the
  // socket is shut.
  void AfterWrites(std::function<void()> then) {
    if (!writing_ && waiting_.empty()) {
      then();
      return;
    }
    after_writes_.push_back(std::move(then));
  }

 private:
  void Flush() {
    // The writers' callbacks (in Finish) queue more and call here again: the
    // loop takes that up, so the stack stays flat and each batch's writers
    // hear of it before the next batch goes.
    assert(RunningInStrand(next_.get_executor()));
    if (flushing_) return;
    flushing_ = true;
    while (!writing_ && !waiting_.empty()) {
      std::shared_ptr<void> owner = owner_.lock();
      writing_ = true;
      sending_.swap(waiting_);
      waiting_.clear();
      sending_done_.swap(waiting_done_);
      waiting_done_.clear();
      // Most batches fit in the socket's buffer at once, and are done here,
      // without an operation and a queued handler for each.
      boost::beast::error_code error;
      const std::size_t sent = next_.socket().write_some(boost::asio::buffer(sending_), error);
      if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) error = {};
      if (!error && sent < sending_.size()) {
        boost::asio::async_write(next_, boost::asio::buffer(sending_.data() + sent, sending_.size() - sent),
                                 [this, owner = std::move(owner)](boost::beast::error_code error, std::size_t) {
                                   (void)owner;
                                   flushing_ = true;
                                   Finish(error);
                                   flushing_ = false;
                                   Flush();
                                 });
        break;
      }
      Finish(error);
    }
    flushing_ = false;
    if (!writing_ && waiting_.empty() && !after_writes_.empty()) {
      std::vector<std::function<void()>> then;
      then.swap(after_writes_);
      for (auto& t : then) t();
    }
  }

  // The batch being sent has left, or the writing failed: its writers hear
  // so. Runs with flushing_ set, so what they queue waits for the loop.
  void Finish(boost::beast::error_code error) {
    writing_ = false;
    sending_.clear();
    if (error && !failed_) failed_ = error;
    std::vector<Done> done;
    done.swap(sending_done_);
    if (failed_) {
      // Nothing more leaves: what waits fails with the same error.
      waiting_.clear();
      for (Done& d : waiting_done_) done.push_back(std::move(d));
      waiting_done_.clear();
    }
    for (Done& d : done) d(error ? error : failed_);
  }

  boost::beast::tcp_stream next_;
  std::weak_ptr<void> owner_;
  std::string waiting_, sending_;          // queued; being written
  std::vector<Done> waiting_done_, sending_done_;
  std::vector<std::function<void()>> after_writes_;
  bool writing_ = false;
  bool flushing_ = false;
  boost::beast::error_code failed_;
};

// The closing steps of a WebSocket stream: once what is queued has left,
// passed to the TCP stream.
inline void teardown(boost::beast::role_type role, CoalescingStream& stream, boost::beast::error_code& error) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), error);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, CoalescingStream& stream, TeardownHandler&& handler) {
  // Held in a shared_ptr: the waiting step is a std::function, which copies.
  auto held = std::make_shared<std::decay_t<TeardownHandler>>(std::forward<TeardownHandler>(handler));
  stream.AfterWrites([role, &stream, held] {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::move(*held));
  });
}

}  // namespace mervox::http
