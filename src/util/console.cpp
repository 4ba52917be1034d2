#include "util/console.h"

#include "platform/standard_stream.h"

namespace mervox {

Console::Console()
    : output_(std::make_unique<OutputWriter>([](std::string_view text) {
        return platform::WriteStandardStream(platform::StandardStream::kOutput, text);
      })),
      error_(std::make_unique<OutputWriter>([](std::string_view text) {
        return platform::WriteStandardStream(platform::StandardStream::kError, text);
      })) {}

Console::Console(Sink sink) : sink_(std::move(sink)) {}

Console::Console(OutputWriter::Write output, std::size_t capacity)
    : output_(std::make_unique<OutputWriter>(std::move(output), capacity)) {}

Console::~Console() = default;

void Console::Print(std::string_view text) {
  std::lock_guard lock(mutex_);
  Keep(text);
  if (sink_) {
    sink_(text);
    return;
  }
  output_->Post(text);
}

void Console::Error(std::string_view text) {
  std::lock_guard lock(mutex_);
  Keep(text);
  if (sink_) {
    sink_(text);
    return;
  }
  (error_ ? error_ : output_)->Post(text);
}

std::vector<ConsoleLine> Console::Recent() const {
  std::lock_guard lock(mutex_);
  return {recent_.begin(), recent_.end()};
}

std::uint64_t Console::Dropped() const {
  std::lock_guard lock(mutex_);
  std::uint64_t dropped = 0;
  if (output_) dropped += output_->dropped_lines();
  if (error_) dropped += error_->dropped_lines();
  return dropped;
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
