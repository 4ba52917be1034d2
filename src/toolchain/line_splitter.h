#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace mervox::toolchain {

// The longest line handed on whole; longer lines come in pieces of this size.
inline constexpr std::size_t kMaxLineBytes = 4096;

// Cuts a byte stream, fed in chunks of any size, into lines: the bytes up to a
// line feed, without the line feed and without a carriage return right before
// it (a carriage return elsewhere stays). A line longer than kMaxLineBytes is
// handed on in pieces of kMaxLineBytes, the last piece holding the rest; a
// line of exactly kMaxLineBytes is one line. Memory stays bounded whatever the
// stream holds.
class LineSplitter {
 public:
  using Emit = std::function<void(std::string_view line)>;

  explicit LineSplitter(Emit emit) : emit_(std::move(emit)) {}

  void Feed(std::string_view bytes);
  // The stream has ended: a last line without a line feed is handed on too.
  void Finish();

 private:
  void Append(std::string_view part);

  Emit emit_;
  std::string line_;
};

}  // namespace mervox::toolchain
