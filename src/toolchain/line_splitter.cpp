#include "toolchain/line_splitter.h"

namespace mervox::toolchain {

void LineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    Append(bytes.substr(0, feed));
    if (feed == std::string_view::npos) return;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    emit_(line_);
    line_.clear();
    bytes.remove_prefix(feed + 1);
  }
}

void LineSplitter::Finish() {
  if (line_.empty()) return;
  // No line end follows, so a piece boundary no longer waits on a carriage return.
  std::string_view rest = line_;
  while (rest.size() > kMaxLineBytes) {
    emit_(rest.substr(0, kMaxLineBytes));
    rest.remove_prefix(kMaxLineBytes);
  }
  emit_(rest);
  line_.clear();
}

void LineSplitter::Append(std::string_view part) {
  line_.append(part);
  // Hand on full pieces while more of the line follows them. A carriage
  // return just past a full piece may yet turn out to be part of the line
  // end, so that piece waits for the next byte.
  std::size_t start = 0;
  for (;;) {
    const std::size_t rest = line_.size() - start;
    if (rest <= kMaxLineBytes) break;
    if (rest == kMaxLineBytes + 1 && line_.back() == '\r') break;
    emit_(std::string_view(line_).substr(start, kMaxLineBytes));
    start += kMaxLineBytes;
  }
  line_.erase(0, start);
}

}  // namespace mervox::toolchain
