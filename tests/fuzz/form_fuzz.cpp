// The request form: URL-encoded pairs, multipart bodies and their boundary.

#include "fuzz_input.h"
#include "http/form.h"

using namespace mervox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  http::Form encoded;
  encoded.AddUrlEncoded(text);
  (void)encoded.Value("d");
  if (std::optional<std::string> decoded = http::DecodeFormComponent(text)) FUZZ_CHECK(decoded->size() <= size);

  // The first line is the Content-Type, the rest the body.
  const auto [content_type, body] = fuzz::CutAt(text, '\n');
  const std::string boundary = http::MultipartBoundary(content_type);
  FUZZ_CHECK(boundary.size() <= content_type.size());
  http::Form multipart;
  if (!multipart.AddMultipart(body, boundary)) FUZZ_CHECK(multipart.empty());
  (void)multipart.Value("d");
  return 0;
}
