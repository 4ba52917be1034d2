// Device bytes made fit for a WebSocket text message.

#include "serial/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mervox::serial {
namespace {

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8TextTest, ValidTextPassesAndInvalidSequencesAreReplaced) {
  struct Case {
    std::string chunk, text;
  };
  const Case cases[] = {
      {"hello\r\n", "hello\r\n"},
      {std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
      {"gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80\n", "gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80\n"},
      {"\xFF\xFE noise\n", kBad + kBad + " noise\n"},
      {"\xC0\xAF", kBad + kBad},                       // overlong '/'
      {"\xED\xA0\x80", kBad + kBad + kBad},            // a surrogate
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // above U+10FFFF
      {"\xE2\x82x", kBad + "x"},                       // a character broken off
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Text().Next(c.chunk), c.text) << c.chunk;
}

TEST(Utf8TextTest, ACharacterCutByTheChunkEndGoesWithTheNextChunk) {
  struct Case {
    std::vector<std::string> chunks, texts;
  };
  const Case cases[] = {
      {{"ab\xE2\x82", "\xAC\n"}, {"ab", "\xE2\x82\xAC\n"}},
      {{"\xF0", "\x9F", "\x98\x80"}, {"", "", "\xF0\x9F\x98\x80"}},
      {{"a\xE2", "x"}, {"a", kBad + "x"}},  // the rest never came
  };
  for (const Case& c : cases) {
    Utf8Text text;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(text.Next(c.chunks[i]), c.texts[i]) << i;
  }
}

}  // namespace
}  // namespace mervox::serial
