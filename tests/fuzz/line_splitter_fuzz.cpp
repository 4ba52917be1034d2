// The tool-output line splitter: chunks of any size give the same lines.

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "toolchain/line_splitter.h"

using namespace mervox;

namespace {

std::vector<std::string> Lines(std::string_view stream, std::size_t chunk) {
  std::vector<std::string> lines;
  toolchain::LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (std::size_t at = 0; at < stream.size(); at += chunk) splitter.Feed(stream.substr(at, chunk));
  splitter.Finish();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] * 37 % 5000;
  const std::string_view stream = fuzz::AsText(data + 1, size - 1);
  const std::vector<std::string> whole = Lines(stream, stream.size() + 1);
  FUZZ_CHECK(Lines(stream, chunk) == whole);
  std::size_t bytes = 0;
  for (const std::string& line : whole) {
    FUZZ_CHECK(line.size() <= toolchain::kMaxLineBytes);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    bytes += line.size();
  }
  FUZZ_CHECK(bytes <= stream.size());
  return 0;
}
