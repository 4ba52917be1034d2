#include "http/ws_connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <cassert>
#include <cstdint>
#include <string_view>

#include "http/await.h"
#include "http/on_strand.h"

namespace mervox::http {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {
// Sizes of the connection's I/O buffers; they do not limit a message.
constexpr std::size_t kBufferSize = 4096;
}  // namespace

WsConnection::WsConnection(beast::tcp_stream stream, std::chrono::milliseconds stall_limit)
    : ws_(CoalescingStream(std::move(stream))),
      stall_limit_(stall_limit),
      progress_at_(std::chrono::steady_clock::now()),
      stall_timer_(ws_.get_executor()) {
  ws_.set_option(websocket::stream_base::timeout{
      websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.erase(beast::http::field::server);
  }));
  ws_.write_buffer_bytes(kBufferSize);
  ws_.read_message_max(16 * 1024 * 1024);  // a larger page message closes with 1009
  ws_.text(true);  // every message the service sends is text
}

WsConnection::~WsConnection() = default;

namespace {

Error SocketError(const beast::error_code& error) {
  const bool closed = error == websocket::error::closed || error == boost::asio::error::eof ||
                      error == boost::asio::error::operation_aborted;
  return Error{closed ? ErrorCode::kClosed : ErrorCode::kIoError, error.message()};
}

}  // namespace

Status WsConnection::Accept(const Request& request) {
  // A write the stream runs keeps the connection alive until it ends.
  ws_.next_layer().set_owner(weak_from_this());
  IoResult r = Await(ws_.get_executor(), [&](auto handler) { ws_.async_accept(request, std::move(handler)); });
  if (r.error) return SocketError(r.error);
  std::lock_guard lock(mutex_);
  writing_ = !queue_.empty() && !ended_;
  progress_at_ = std::chrono::steady_clock::now();
  if (writing_) boost::asio::post(ws_.get_executor(), [self = shared_from_this()] { self->WriteFront(); });
  return {};
}

Result<std::string> WsConnection::Read() {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return Error{ErrorCode::kClosed, "connection closed"};
  }
  IoResult r = Await(ws_.get_executor(), [&](auto handler) { ws_.async_read(read_buffer_, std::move(handler)); });
  if (r.error) return SocketError(r.error);
  std::string message = beast::buffers_to_string(read_buffer_.data());
  read_buffer_.consume(read_buffer_.size());
  return message;
}

WsConnection::Queued WsConnection::QueueLocked(std::unique_lock<std::mutex>& lock, Outgoing out) {
  while (queued_bytes_ >= kQueueBytes && !ended_) {
    const auto deadline = progress_at_ + stall_limit_;
    if (room_.wait_until(lock, deadline) == std::cv_status::timeout && queued_bytes_ >= kQueueBytes && !ended_ &&
        std::chrono::steady_clock::now() >= progress_at_ + stall_limit_) {
      return Queued::kStalled;
    }
  }
  if (ended_) return Queued::kEnded;
  AppendLocked(std::move(out));
  return Queued::kYes;
}

bool WsConnection::AppendLocked(Outgoing out, Start start) {
  queued_bytes_ += out.bytes.size();
  queue_.push_back(std::move(out));
  if (writing_) return false;
  writing_ = true;
  progress_at_ = std::chrono::steady_clock::now();
  if (start == Start::kByCaller) return true;
  boost::asio::post(ws_.get_executor(), [self = shared_from_this()] { self->WriteFront(); });
  return false;
}

Status WsConnection::QueueAll(std::span<Outgoing> outs) {
  std::unique_lock lock(mutex_);
  for (Outgoing& out : outs) {
    switch (QueueLocked(lock, std::move(out))) {
      case Queued::kYes:
        continue;
      case Queued::kEnded:
        return Error{ErrorCode::kClosed, "connection closed"};
      case Queued::kStalled:
        lock.unlock();
        // The page has read nothing for the whole limit: it goes, so that
        // its senders (and the other pages they serve) go on.
        CloseForStalling();
        return Error{ErrorCode::kTimedOut, "the page stopped reading"};
    }
  }
  return {};
}

Status WsConnection::WriteText(std::string text) {
  Outgoing out{std::move(text)};
  return QueueAll(std::span(&out, 1));
}

Status WsConnection::WriteFramed(FramedTexts texts) {
  if (texts.bytes.empty()) return {};
  Outgoing out{std::move(texts.bytes), true};
  return QueueAll(std::span(&out, 1));
}

bool WsConnection::WriteTextWithoutWaiting(std::string text, std::function<void()> on_room) {
  bool start = false;
  bool room = true;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return true;  // goes nowhere, as to a page that has gone
    start = AppendLocked(Outgoing{std::move(text)}, Start::kByCaller);
    if (queued_bytes_ >= kQueueBytes) {
      room = false;
      room_waiters_.push_back(std::move(on_room));
      if (!watching_stall_) {
        watching_stall_ = true;
        boost::asio::post(ws_.get_executor(), [self = shared_from_this()] { self->WatchStall(); });
      }
    }
  }
  // This sender runs on the I/O thread: the write starts right here if the
  // strand is free. A post would cost a trip through the completion port on
  // Windows (a wineserver request each way under Wine) for every chunk.
  if (start) boost::asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->WriteFront(); });
  return room;
}

void WsConnection::WatchStall() {
  assert(RunningInStrand(ws_.get_executor()));
  bool stalled = false;
  std::chrono::steady_clock::time_point deadline;
  {
    std::lock_guard lock(mutex_);
    if (room_waiters_.empty() || ended_) {
      watching_stall_ = false;
      return;
    }
    deadline = progress_at_ + stall_limit_;
    stalled = std::chrono::steady_clock::now() >= deadline;
    if (stalled) watching_stall_ = false;
  }
  // As for a sender that waits: the page goes, its waiters hear of it.
  if (stalled) return CloseForStalling();
  stall_timer_.expires_at(deadline);
  stall_timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->WatchStall(); });
}

std::vector<std::function<void()>> WsConnection::TakeRoomWaitersLocked() {
  if (!ended_ && queued_bytes_ >= kQueueBytes / 2) return {};
  return std::exchange(room_waiters_, {});
}

void WsConnection::Notify(std::vector<std::function<void()>> waiters) {
  for (std::function<void()>& waiter : waiters) waiter();
}

Status WsConnection::WriteTexts(std::vector<std::string> texts) {
  std::vector<Outgoing> outs;
  outs.reserve(texts.size());
  for (std::string& text : texts) outs.push_back(Outgoing{std::move(text)});
  return QueueAll(outs);
}

void WsConnection::WriteFront() {
  assert(RunningInStrand(ws_.get_executor()));
  // Once a close frame has gone either way, no message may follow it.
  if (!ws_.is_open()) return Written(websocket::error::closed);
  frames_.clear();
  {
    std::lock_guard lock(mutex_);
    if (ended_ || queue_.empty()) {
      writing_ = false;
      return;
    }
    // The messages stay queued (and counted) until they have been written,
    // so that senders feel the back-pressure of what is on its way.
    std::size_t count = 0;
    while (count < queue_.size() && (count == 0 || frames_.bytes.size() + queue_[count].bytes.size() <= kBatchBytes)) {
      const Outgoing& out = queue_[count];
      if (out.framed) {
        frames_.bytes.append(out.bytes);
      } else {
        frames_.AddText(out.bytes);
      }
      ++count;
    }
    batch_entries_ = count;
  }
  ws_.next_layer().Write(frames_.bytes, [self = shared_from_this()](boost::system::error_code error) { self->Written(error); });
}

void WsConnection::Written(boost::system::error_code error) {
  assert(RunningInStrand(ws_.get_executor()));
  std::vector<std::function<void()>> waiters;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    if (error || ended_) {
      // A failed write ends the connection; its owner finds out at its next
      // read. Senders stop waiting and their messages go nowhere.
      ended_ = true;
      queue_.clear();
      queued_bytes_ = 0;
      writing_ = false;
      room_.notify_all();
      waiters = TakeRoomWaitersLocked();
    } else {
      progress_at_ = std::chrono::steady_clock::now();
      const std::size_t before = queued_bytes_;
      for (std::size_t i = 0; i < batch_entries_; ++i) {
        queued_bytes_ -= queue_.front().bytes.size();
        queue_.pop_front();
      }
      batch_entries_ = 0;
      // Waiting senders wake once half the queue is free, not at every
      // message, so that a full queue does not cost a thread switch a message.
      if (before >= kQueueBytes / 2 && queued_bytes_ < kQueueBytes / 2) room_.notify_all();
      waiters = TakeRoomWaitersLocked();
      more = true;
    }
  }
  Notify(std::move(waiters));
  if (more) WriteFront();
}

void WsConnection::CloseForStalling() {
  closed_for_stalling_ = true;  // before the abort, which the owner's read sees
  Abort();
}

void WsConnection::OnAbort(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!aborted_) {
      on_abort_ = std::move(hook);
      return;
    }
  }
  hook();
}

void WsConnection::Abort() {
  std::function<void()> hook;
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    aborted_ = true;
    hook = std::move(on_abort_);
    on_abort_ = nullptr;
    room_.notify_all();
    waiters = TakeRoomWaitersLocked();
  }
  if (hook) hook();
  Notify(std::move(waiters));
  // No close message: the socket just goes, which ends a pending read at once.
  boost::asio::post(ws_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->stall_timer_.cancel();
    auto& socket = beast::get_lowest_layer(self->ws_).socket();
    if (!socket.is_open()) return;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  });
}

}  // namespace mervox::http
