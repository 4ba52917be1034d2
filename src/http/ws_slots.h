#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include "util/status.h"

namespace mervox::http {

// A live WebSocket connection as its writers see it.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Sends one text message, whole, under the connection's write lock.
  virtual Status WriteText(std::string_view text) = 0;
  // Closes the network connection without a close message, so that the
  // owner's blocked read ends at once.
  virtual void Abort() = 0;
};

// The three endpoints' connection slots.
enum class WsSlot { WSCode, WsScratch, WsIpalLink };

// Each slot holds the current page of its endpoint, or none. One lock guards
// all three; writes happen outside it, under the connection's own lock.
class WsSlots {
 public:
  // Write text to a slot: dropped when the slot is empty; failures ignored.
  void WriteText(WsSlot slot, std::string_view text);

  // Empties the slot and gives back what it held.
  std::shared_ptr<MessageSink> Take(WsSlot slot);
  void Store(WsSlot slot, std::shared_ptr<MessageSink> connection);
  // Empties the slot only if it still holds `connection`.
  void ReleaseIf(WsSlot slot, const MessageSink* connection);
  std::shared_ptr<MessageSink> Get(WsSlot slot) const;

 private:
  mutable std::mutex mutex_;
  std::array<std::shared_ptr<MessageSink>, 3> slots_;
};

}  // namespace mervox::http
