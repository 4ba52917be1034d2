#include "http/ws_slots.h"

#include <utility>

namespace mervox::http {

namespace {
std::size_t Index(WsSlot slot) { return static_cast<std::size_t>(slot); }

WsSlot SlotOf(pages::Page page) {
  switch (page) {
    case pages::Page::Code:
      return WsSlot::WSCode;
    case pages::Page::Device:
      return WsSlot::WsScratch;
    case pages::Page::Robot:
      break;
  }
  return WsSlot::WsIpalLink;
}
}  // namespace

void WsSlots::WriteText(WsSlot slot, std::string_view text) {
  std::shared_ptr<MessageSink> connection = Get(slot);
  if (connection) (void)connection->WriteText(text);
}

void WsSlots::WriteTexts(WsSlot slot, std::vector<std::string> texts) {
  std::shared_ptr<MessageSink> connection = Get(slot);
  if (connection) (void)connection->WriteTexts(std::move(texts));
}

std::shared_ptr<MessageSink> WsSlots::Take(WsSlot slot) {
  std::lock_guard lock(mutex_);
  return std::exchange(slots_[Index(slot)], nullptr);
}

void WsSlots::Store(WsSlot slot, std::shared_ptr<MessageSink> connection) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<MessageSink> previous = std::exchange(slots_[Index(slot)], std::move(connection));
  if (previous && previous != slots_[Index(slot)]) previous->Abort();
}

void WsSlots::ReleaseIf(WsSlot slot, const MessageSink* connection) {
  std::lock_guard lock(mutex_);
  if (slots_[Index(slot)].get() == connection) slots_[Index(slot)].reset();
}

std::shared_ptr<MessageSink> WsSlots::Get(WsSlot slot) const {
  std::lock_guard lock(mutex_);
  return slots_[Index(slot)];
}

void WsSlots::Send(pages::Page page, std::string_view text) { WriteText(SlotOf(page), text); }

void WsSlots::SendAll(pages::Page page, std::vector<std::string> texts) { WriteTexts(SlotOf(page), std::move(texts)); }

bool WsSlots::Connected(pages::Page page) const { return Get(SlotOf(page)) != nullptr; }

}  // namespace mervox::http
