#include "serial/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace mervox::serial {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// How many bytes a sequence starting with `lead` has (0: not a lead byte),
// and the range its second byte must fall in (no overlong forms, no
// surrogates, nothing above U+10FFFF).
struct Lead {
  int length;
  std::uint8_t low, high;
};

Lead Classify(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// Where the run of ASCII bytes from `i` ends. Devices mostly print ASCII, so
// it is taken eight bytes at a time.
std::size_t AsciiRunEnd(std::string_view bytes, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (std::uint64_t word; i + sizeof word <= bytes.size(); i += sizeof word) {
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if (word & kHighBits) break;
  }
  while (i < bytes.size() && static_cast<std::uint8_t>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::string Utf8Text::Next(std::string_view chunk) {
  // Most chunks start on a character boundary: then no copy is needed.
  std::string joined;
  std::string_view bytes = chunk;
  if (!held_.empty()) {
    joined = std::move(held_);
    held_.clear();
    joined.append(chunk);
    bytes = joined;
  }

  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    const Lead lead = Classify(byte(i));
    if (lead.length == 1) {
      const std::size_t end = AsciiRunEnd(bytes, i);
      text.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    if (lead.length == 0) {
      text.append(kReplacement);
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; the first one has its own range.
    std::size_t end = i + 1;
    while (end < bytes.size() && end < i + lead.length) {
      const std::uint8_t low = end == i + 1 ? lead.low : 0x80;
      const std::uint8_t high = end == i + 1 ? lead.high : 0xBF;
      if (byte(end) < low || byte(end) > high) break;
      ++end;
    }
    if (end == i + lead.length) {
      text.append(bytes.substr(i, end - i));
    } else if (end == bytes.size()) {
      held_ = std::string(bytes.substr(i));  // cut by the chunk's end: complete it next time
    } else {
      text.append(kReplacement);  // one replacement for the broken sequence
    }
    i = end;
  }
  return text;
}

}  // namespace mervox::serial
