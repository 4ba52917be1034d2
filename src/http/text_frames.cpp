#include "http/text_frames.h"

namespace mervox::http {

void FramedTexts::BeginText(std::uint64_t size) {
  bytes.push_back(static_cast<char>(0x81));  // FIN, text
  if (size < 126) {
    bytes.push_back(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    bytes.push_back(static_cast<char>(126));
    for (int shift = 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((size >> shift) & 0xFF));
  } else {
    bytes.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  ++messages;
}

std::vector<std::string_view> TextPayloads(std::string_view frames) {
  std::vector<std::string_view> payloads;
  while (frames.size() >= 2) {
    std::uint64_t size = static_cast<unsigned char>(frames[1]) & 0x7F;
    std::size_t header = 2;
    if (size == 126 || size == 127) {
      const std::size_t length_bytes = size == 126 ? 2 : 8;
      if (frames.size() < 2 + length_bytes) break;
      size = 0;
      for (std::size_t i = 0; i < length_bytes; ++i) size = size << 8 | static_cast<unsigned char>(frames[2 + i]);
      header += length_bytes;
    }
    if (frames.size() - header < size) break;
    payloads.push_back(frames.substr(header, size));
    frames.remove_prefix(header + size);
  }
  return payloads;
}

}  // namespace mervox::http
