#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mervox::http {

// Request form values by name, in the order they were added.
class Form {
 public:
  void Add(std::string name, std::string value);
  // The first value of `name`, or empty.
  std::string Value(std::string_view name) const;
  bool empty() const { return fields_.empty(); }

  // Appends URL-encoded pairs ("a=1&b=2"); pairs that cannot be decoded are
  // skipped.
  void AddUrlEncoded(std::string_view text);
  // Appends the fields of a multipart/form-data body. A body that cannot be
  // parsed adds nothing and gives false.
  bool AddMultipart(std::string_view body, std::string_view boundary);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// %XX and '+' decoding of one URL-encoded component; nullopt when malformed.
std::optional<std::string> DecodeFormComponent(std::string_view text);
// %XX decoding of a request path ('+' stays); nullopt when malformed.
std::optional<std::string> DecodePath(std::string_view text);

// The boundary parameter of a multipart Content-Type, or empty.
std::string MultipartBoundary(std::string_view content_type);

}  // namespace mervox::http
