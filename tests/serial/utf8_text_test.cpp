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

// The edges of each lead byte's range for its second byte: just inside
// passes, just outside is replaced (overlong forms, surrogates, beyond
// U+10FFFF, and bytes that never lead).
TEST(Utf8TextTest, SecondByteRangesAndLeadBytesAtTheirBounds) {
  struct Case {
    std::string chunk;
    bool valid;
  };
  const Case cases[] = {
      {"\xC2\x80", true},           {"\xC1\xBF", false},  // overlong two-byte forms
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},       {"\xE0\x80\x80", false}, {"\xE0\x9F\xBF", false},  // E0 80..9F overlong
      {"\xE1\x80\x80", true},       {"\xEC\xBF\xBF", true},
      {"\xED\x9F\xBF", true},       {"\xED\xA0\x80", false},  // surrogates
      {"\xEE\x80\x80", true},       {"\xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80", true},   {"\xF0\x80\x80\x80", false}, {"\xF0\x8F\xBF\xBF", false},  // F0 80..8F
      {"\xF1\x80\x80\x80", true},   {"\xF3\xBF\xBF\xBF", true},
      {"\xF4\x8F\xBF\xBF", true},   {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},  {"\xF7\xBF\xBF\xBF", false}, {"\xF8\x88\x80\x80\x80", false},
      {"\xFC\x84\x80\x80\x80\x80", false}, {"\xFE", false}, {"\xFF", false},
      {"\x80", false},              {"\xBF", false},  // a continuation byte alone
  };
  for (const Case& c : cases) {
    const std::string text = Utf8Text().Next(c.chunk + "!");
    if (c.valid) {
      EXPECT_EQ(text, c.chunk + "!") << ::testing::PrintToString(c.chunk);
    } else {
      EXPECT_EQ(text.substr(0, kBad.size()), kBad) << ::testing::PrintToString(c.chunk);
      EXPECT_EQ(text.back(), '!');
      // Only replacements before the '!'.
      for (std::size_t i = 0; i + 1 < text.size(); i += kBad.size()) EXPECT_EQ(text.substr(i, kBad.size()), kBad);
    }
  }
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
