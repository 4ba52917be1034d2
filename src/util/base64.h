#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mervox {

// Standard base64 (RFC 4648 section 4) with '=' padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// The same, appended to `out`.
void Base64Append(std::string& out, std::string_view bytes);
// How long the encoding of `size` bytes is.
constexpr std::size_t Base64Size(std::size_t size) { return (size + 2) / 3 * 4; }

}  // namespace mervox
