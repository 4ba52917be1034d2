#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/text_frames.h"
#include "pages/pages.h"
#include "util/status.h"

namespace mervox::http {

// A live WebSocket connection as its writers see it.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Queues one text message, to be written whole and after every message
  // queued before it; waits only while the connection's outgoing queue is
  // full. An error once the connection has ended.
  virtual Status WriteText(std::string text) = 0;
  // Queues one text message and never waits, even when the queue is full;
  // false when it is: `on_room` runs once there is room again or the
  // connection has ended (see pages::Pages::SendWithoutWaiting).
  virtual bool WriteTextWithoutWaiting(std::string text, std::function<void()> on_room) = 0;
  // Queues several messages, in order.
  virtual Status WriteTexts(std::vector<std::string> texts) {
    for (const std::string& text : texts) {
      Status written = WriteText(text);
      if (!written.ok()) return written;
    }
    return {};
  }
  // Queues the messages that `texts` holds framed, in order, as WriteText
  // would queue them one by one.
  virtual Status WriteFramed(FramedTexts texts) {
    for (std::string_view payload : TextPayloads(texts.bytes)) {
      Status written = WriteText(std::string(payload));
      if (!written.ok()) return written;
    }
    return {};
  }
  // Closes the network connection without a close message, so that the
  // owner's blocked read ends at once. Never waits.
  virtual void Abort() = 0;
};

// The live connection of each page endpoint (/ws/code, /ws/device,
// /ws/ipal), or none. One lock guards all three; writes happen outside it, on
// the connection's own queue.
class PageConnections final : public pages::Pages {
 public:
  // Forgets the page's connection and gives it back.
  std::shared_ptr<MessageSink> Take(pages::Page page);
  // Stores `connection` and closes whatever connection the page had at that
  // moment, under the lock: of two overlapping upgrades, the later store
  // closes the earlier connection, so that at most one stays alive.
  void Store(pages::Page page, std::shared_ptr<MessageSink> connection);
  // Forgets the page's connection only if it is still `connection`.
  void ReleaseIf(pages::Page page, const MessageSink* connection);
  std::shared_ptr<MessageSink> Get(pages::Page page) const;

  // pages::Pages: text to the page's connection; dropped when none is
  // connected, failures ignored.
  void Send(pages::Page page, std::string text) override;
  void SendAll(pages::Page page, std::vector<std::string> texts) override;
  // Sends the messages that `texts` holds framed, in order (see FramedTexts).
  void SendFramed(pages::Page page, FramedTexts texts);
  bool SendWithoutWaiting(pages::Page page, std::string text, std::function<void()> on_room) override;
  bool Connected(pages::Page page) const override;

 private:
  mutable std::mutex mutex_;
  std::array<std::shared_ptr<MessageSink>, pages::kAllPages.size()> connections_;
};

}  // namespace mervox::http
