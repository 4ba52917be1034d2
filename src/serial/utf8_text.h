#pragma once

#include <string>
#include <string_view>

namespace mervox::serial {

// The block-editor page gets the device's bytes as WebSocket text messages,
// and a text message that is not UTF-8 makes a conforming peer (any browser)
// drop the connection. Devices send what they like: a wrong baud rate gives
// pure noise, and a chunk may end inside a character. This turns the byte
// stream into valid UTF-8 with as little change as possible: valid text
// passes unchanged, each invalid sequence becomes U+FFFD, and a character cut
// at the end of a chunk is held back and sent with the next one.
class Utf8Text {
 public:
  // The text to send for the next chunk; empty when everything was held back.
  std::string Next(std::string_view chunk);

 private:
  std::string held_;  // the start of a character cut at the end of a chunk
};

}  // namespace mervox::serial
