#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "http/coalescing_stream.h"
#include "http/types.h"
#include "http/page_connections.h"
#include "http/text_frames.h"
#include "util/status.h"

namespace mervox::http {

// One accepted WebSocket connection. Its owner (the handler that accepted
// it) reads; any thread queues text messages, which the connection's strand
// writes one whole message at a time, in the order queued. A sender waits
// only while the queue holds kQueueBytes or more, so a page that reads
// slowly slows its senders down instead of growing memory, and nothing is
// dropped. The messages that wait are framed here, up to kBatchBytes at a
// time, and leave together in one write (see CoalescingStream), so that a
// burst of small messages (a tool's lines) costs no operation, hand-off or
// system call per message. All socket work runs on the connection's strand.
//
// A page whose queue stays full for `stall_limit` (nothing written meanwhile)
// is closed, like a replaced one: its senders go on, and the page can
// reconnect. A sender that serves several pages (the serial pump) is so held
// up by a page that stopped reading for that long at most. A sender that
// must not wait (WriteTextWithoutWaiting) holds back by itself instead, and
// the strand watches the stall limit for it.
class WsConnection final : public MessageSink, public std::enable_shared_from_this<WsConnection> {
 public:
  static constexpr std::size_t kQueueBytes = 1024 * 1024;
  static constexpr std::chrono::milliseconds kStallLimit{5000};
  // Framed messages per write, at most (a larger message goes alone).
  static constexpr std::size_t kBatchBytes = 64 * 1024;

  // `stream` must be bound to a strand of its own.
  explicit WsConnection(boost::beast::tcp_stream stream, std::chrono::milliseconds stall_limit = kStallLimit);
  ~WsConnection() override;

  // The opening handshake for an upgrade request that has been checked.
  // Waits for it: never call it on an I/O thread. Messages queued before it
  // wait for it and follow it.
  Status Accept(const Request& request);

  // The next message, text or binary, as bytes. Owner only; waits for it, so
  // never on an I/O thread.
  Result<std::string> Read();

  // Runs `hook` once when the connection is aborted (replaced by a newer
  // page, closed at its end, or stopped); at once if it has been already.
  void OnAbort(std::function<void()> hook);

  Status WriteText(std::string text) override;
  Status WriteTexts(std::vector<std::string> texts) override;
  // Queued as one entry, counted by its bytes, written as it stands.
  Status WriteFramed(FramedTexts texts) override;
  bool WriteTextWithoutWaiting(std::string text, std::function<void()> on_room) override;
  void Abort() override;

  // Whether the service closed the page because it stopped reading (not
  // because the page went away or was replaced).
  bool ClosedForStalling() const { return closed_for_stalling_; }

 private:
  // Closes a page that read nothing for the stall limit.
  void CloseForStalling();
  enum class Queued { kYes, kEnded, kStalled };
  // One message, or messages that their sender framed.
  struct Outgoing {
    std::string bytes;
    bool framed = false;
  };
  // With mutex_ held: waits for room, then queues.
  Queued QueueLocked(std::unique_lock<std::mutex>& lock, Outgoing out);
  // Who starts the writes when none run: a post from here, or the caller
  // once it has let go of mutex_ (told so by AppendLocked's true).
  enum class Start { kPosted, kByCaller };
  // With mutex_ held: queues, and starts the writes if none run.
  bool AppendLocked(Outgoing out, Start start = Start::kPosted);
  Status QueueAll(std::span<Outgoing> outs);
  void WriteFront();  // on the strand
  void Written(boost::system::error_code error);  // on the strand
  void WatchStall();  // on the strand
  // With mutex_ held: the waiters that are due to hear, when there is room
  // or the connection has ended. They are called outside the lock.
  std::vector<std::function<void()>> TakeRoomWaitersLocked();
  static void Notify(std::vector<std::function<void()>> waiters);

  boost::beast::websocket::stream<CoalescingStream> ws_;
  boost::beast::flat_buffer read_buffer_;

  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Outgoing> queue_;  // the first batch_entries_ are being written while writing_
  std::size_t queued_bytes_ = 0;
  std::size_t batch_entries_ = 0;
  FramedTexts frames_;  // the next batch as it is framed; strand only
  bool writing_ = true;  // the handshake is written first
  const std::chrono::milliseconds stall_limit_;
  // When the message being written began, or the last one was done.
  std::chrono::steady_clock::time_point progress_at_;
  bool ended_ = false;  // aborted, or a write failed
  bool aborted_ = false;
  std::atomic<bool> closed_for_stalling_{false};
  std::function<void()> on_abort_;
  // Senders that must not wait, to be told of room.
  std::vector<std::function<void()>> room_waiters_;
  bool watching_stall_ = false;
  boost::asio::steady_timer stall_timer_;  // strand only
};

}  // namespace mervox::http
