#include "util/console.h"

#include <cstdio>

namespace mervox {

Console::Console() = default;

Console::Console(Sink sink) : sink_(std::move(sink)) {}

void Console::Print(std::string_view text) {
  std::lock_guard lock(mutex_);
  Keep(text);
  if (sink_) {
    sink_(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Console::Error(std::string_view text) {
  std::lock_guard lock(mutex_);
  Keep(text);
  if (sink_) {
    sink_(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::vector<ConsoleLine> Console::Recent() const {
  std::lock_guard lock(mutex_);
  return {recent_.begin(), recent_.end()};
}

void Console::Keep(std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view piece = text.substr(0, end);
    if (partial_.size() < kKeptLineBytes) partial_.append(piece.substr(0, kKeptLineBytes - partial_.size()));
    if (end == std::string_view::npos) return;
    recent_.push_back(ConsoleLine{now, std::move(partial_)});
    partial_.clear();
    if (recent_.size() > kKeptLines) recent_.pop_front();
    text.remove_prefix(end + 1);
  }
}

}  // namespace mervox
