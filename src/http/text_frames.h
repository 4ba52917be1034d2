#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mervox::http {

// Whole WebSocket text messages as a server sends them (unmasked,
// unfragmented), packed one after the other for one write: a sender that
// has many small messages frames them itself, so that the connection queues
// one buffer instead of a text each.
struct FramedTexts {
  std::string bytes;
  std::size_t messages = 0;

  void clear() {
    bytes.clear();
    messages = 0;
  }
  // Adds one message of `payload_size` bytes; the payload follows at once.
  void BeginText(std::uint64_t payload_size);
  void AddText(std::string_view payload) {
    BeginText(payload.size());
    bytes.append(payload);
  }
};

// The payloads of the frames in `frames` (as FramedTexts packs them).
std::vector<std::string_view> TextPayloads(std::string_view frames);

}  // namespace mervox::http
