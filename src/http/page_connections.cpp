#include "http/page_connections.h"

#include <utility>

namespace mervox::http {

namespace {
std::size_t Index(pages::Page page) { return static_cast<std::size_t>(page); }
}  // namespace

std::shared_ptr<MessageSink> PageConnections::Take(pages::Page page) {
  std::lock_guard lock(mutex_);
  return std::exchange(connections_[Index(page)], nullptr);
}

void PageConnections::Store(pages::Page page, std::shared_ptr<MessageSink> connection) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<MessageSink>& held = connections_[Index(page)];
  std::shared_ptr<MessageSink> previous = std::exchange(held, std::move(connection));
  if (previous && previous != held) previous->Abort();
}

void PageConnections::ReleaseIf(pages::Page page, const MessageSink* connection) {
  std::lock_guard lock(mutex_);
  if (connections_[Index(page)].get() == connection) connections_[Index(page)].reset();
}

std::shared_ptr<MessageSink> PageConnections::Get(pages::Page page) const {
  std::lock_guard lock(mutex_);
  return connections_[Index(page)];
}

void PageConnections::Send(pages::Page page, std::string text) {
  if (std::shared_ptr<MessageSink> connection = Get(page)) (void)connection->WriteText(std::move(text));
}

void PageConnections::SendAll(pages::Page page, std::vector<std::string> texts) {
  if (std::shared_ptr<MessageSink> connection = Get(page)) (void)connection->WriteTexts(std::move(texts));
}

void PageConnections::SendFramed(pages::Page page, FramedTexts texts) {
  if (std::shared_ptr<MessageSink> connection = Get(page)) (void)connection->WriteFramed(std::move(texts));
}

bool PageConnections::SendWithoutWaiting(pages::Page page, std::string text, std::function<void()> on_room) {
  std::shared_ptr<MessageSink> connection = Get(page);
  return !connection || connection->WriteTextWithoutWaiting(std::move(text), std::move(on_room));
}

bool PageConnections::Connected(pages::Page page) const { return Get(page) != nullptr; }

}  // namespace mervox::http
