// The origin pattern matcher against a plain reference glob.

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "http/origin.h"

using namespace mervox;

namespace {

// Whole-text glob by dynamic programming: '*' any run, '?' one character.
bool ReferenceGlob(std::string_view pattern, std::string_view text) {
  std::vector<char> row(text.size() + 1, 0), next(text.size() + 1, 0);
  row[0] = 1;  // empty pattern matches empty text
  for (char p : pattern) {
    next.assign(text.size() + 1, 0);
    if (p == '*') {
      next[0] = row[0];
      for (std::size_t i = 1; i <= text.size(); ++i) next[i] = row[i] || next[i - 1];
    } else {
      for (std::size_t i = 1; i <= text.size(); ++i) next[i] = row[i - 1] && (p == '?' || p == text[i - 1]);
    }
    row.swap(next);
  }
  return row[text.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // the reference is quadratic
  const auto [pattern, origin] = fuzz::CutAt(fuzz::AsText(data, size), '\n');
  FUZZ_CHECK(http::OriginMatches(pattern, origin) == ReferenceGlob(pattern, origin));
  const std::vector<std::string> allowed = {std::string(pattern)};
  FUZZ_CHECK(http::OriginAllowed(allowed, origin) == (!origin.empty() && ReferenceGlob(pattern, origin)));
  return 0;
}
