// The repair of device bytes into UTF-8 text, fed in chunks of any size.

#include <string>

#include "fuzz_input.h"
#include "serial/utf8_text.h"

using namespace mervox;

namespace {

bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
    else return false;
    if (i + n >= s.size()) return false;  // cut short
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size, the rest is the device's stream.
  const std::size_t chunk = 1 + data[0] % 16;
  const std::string_view stream = fuzz::AsText(data + 1, size - 1);
  serial::Utf8Text repair;
  std::string out;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::string piece = repair.Next(stream.substr(at, chunk));
    FUZZ_CHECK(IsUtf8(piece));  // every message a browser gets is valid
    out += piece;
  }
  // Valid text passes unchanged, whatever the chunks (up to a held-back tail).
  if (IsUtf8(stream)) FUZZ_CHECK(out == stream);
  return 0;
}
