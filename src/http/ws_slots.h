#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
  virtual Status WriteText(std::string_view text) = 0;
  // Queues several messages, in order.
  virtual Status WriteTexts(std::vector<std::string> texts) {
    for (const std::string& text : texts) {
      Status written = WriteText(text);
      if (!written.ok()) return written;
    }
    return {};
  }
  // Closes the network connection without a close message, so that the
  // owner's blocked read ends at once. Never waits.
  virtual void Abort() = 0;
};

// The three endpoints' connection slots.
enum class WsSlot { WSCode, WsScratch, WsIpalLink };

// Each slot holds the current page of its endpoint, or none. One lock guards
// all three; writes happen outside it, on the connection's own queue.
class WsSlots final : public pages::Pages {
 public:
  // Write text to a slot: dropped when the slot is empty; failures ignored.
  void WriteText(WsSlot slot, std::string_view text);
  void WriteTexts(WsSlot slot, std::vector<std::string> texts);

  // Empties the slot and gives back what it held.
  std::shared_ptr<MessageSink> Take(WsSlot slot);
  // Stores `connection` and closes whatever connection the slot held at that
  // moment, under the slot lock: of two overlapping upgrades, the later
  // store closes the earlier connection, so that at most one stays alive.
  void Store(WsSlot slot, std::shared_ptr<MessageSink> connection);
  // Empties the slot only if it still holds `connection`.
  void ReleaseIf(WsSlot slot, const MessageSink* connection);
  std::shared_ptr<MessageSink> Get(WsSlot slot) const;

  // pages::Pages
  void Send(pages::Page page, std::string_view text) override;
  void SendAll(pages::Page page, std::vector<std::string> texts) override;
  bool Connected(pages::Page page) const override;

 private:
  mutable std::mutex mutex_;
  std::array<std::shared_ptr<MessageSink>, 3> slots_;
};

}  // namespace mervox::http
