// The base64 encoder against a plain decoder.

#include <string>

#include "fuzz_input.h"
#include "util/base64.h"

using namespace mervox;

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Decode(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const std::size_t v = kAlphabet.find(c);
    FUZZ_CHECK(v != std::string_view::npos);
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::AsText(data, size);
  const std::string text = Base64Encode(bytes);
  FUZZ_CHECK(text.size() == (size + 2) / 3 * 4);
  const std::size_t fill = text.size() - text.find_last_not_of('=') - 1;
  FUZZ_CHECK(fill == (3 - size % 3) % 3 || (size == 0 && text.empty()));
  FUZZ_CHECK(Decode(text) == bytes);
  return 0;
}
