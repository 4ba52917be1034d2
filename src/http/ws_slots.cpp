#include "http/ws_slots.h"

namespace mervox::http {

namespace {
std::size_t Index(WsSlot slot) { return static_cast<std::size_t>(slot); }
}  // namespace

void WsSlots::WriteText(WsSlot slot, std::string_view text) {
  std::shared_ptr<MessageSink> connection = Get(slot);
  if (connection) (void)connection->WriteText(text);
}

std::shared_ptr<MessageSink> WsSlots::Take(WsSlot slot) {
  std::lock_guard lock(mutex_);
  return std::exchange(slots_[Index(slot)], nullptr);
}

void WsSlots::Store(WsSlot slot, std::shared_ptr<MessageSink> connection) {
  std::lock_guard lock(mutex_);
  slots_[Index(slot)] = std::move(connection);
}

void WsSlots::ReleaseIf(WsSlot slot, const MessageSink* connection) {
  std::lock_guard lock(mutex_);
  if (slots_[Index(slot)].get() == connection) slots_[Index(slot)].reset();
}

std::shared_ptr<MessageSink> WsSlots::Get(WsSlot slot) const {
  std::lock_guard lock(mutex_);
  return slots_[Index(slot)];
}

}  // namespace mervox::http
