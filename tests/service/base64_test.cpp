/*
 * Compares Base64Encode with fixed answers for inputs needing no, one and two padding characters.
 */
#include <gtest/gtest.h>

#include "util/base64.h"

namespace mervox {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
  // The explicit length 3 keeps the zero byte, which a C string would drop.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"hello\r\n", "aGVsbG8NCg=="},
      {"error request", "ZXJyb3IgcmVxdWVzdA=="},
      {std::string("\xff\xfe\x00", 3), "//4A"},
      {"Compile Finished!\n", "Q29tcGlsZSBGaW5pc2hlZCEK"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64Encode(in), out) << in;
}

}  // namespace
}  // namespace mervox
