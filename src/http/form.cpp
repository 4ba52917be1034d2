#include "http/form.h"

#include "util/strings.h"

namespace mervox::http {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The value of parameter `key` in a header value such as
// `form-data; name="d"` or `multipart/form-data; boundary=xyz`.
std::optional<std::string> HeaderParam(std::string_view value, std::string_view key) {
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    value.remove_prefix(pos + 1);
    const std::size_t next = value.find(';');
    std::string_view param = TrimSpace(value.substr(0, next));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && EqualsIgnoreCase(TrimSpace(param.substr(0, eq)), key)) {
      std::string_view v = TrimSpace(param.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    pos = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DecodeFormComponent(std::string_view text) { return PercentDecode(text, true); }

std::optional<std::string> DecodePath(std::string_view text) { return PercentDecode(text, false); }

void Form::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

std::string Form::Value(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (key == name) return value;
  }
  return {};
}

void Form::AddUrlEncoded(std::string_view text) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // A ';' separator is refused, as browsers never send one.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    auto key = DecodeFormComponent(pair.substr(0, eq));
    auto value = DecodeFormComponent(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (key && value) Add(std::move(*key), std::move(*value));
  }
}

bool Form::AddMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return false;
  const std::string delimiter = "--" + std::string(boundary);
  std::vector<std::pair<std::string, std::string>> parsed;

  std::size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return false;
  pos += delimiter.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return false;
    pos += 2;
    const std::size_t headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string_view::npos) return false;
    std::string_view headers = body.substr(pos, headers_end - pos);
    const std::size_t content_start = headers_end + 4;
    const std::size_t next = body.find("\r\n" + delimiter, content_start);
    if (next == std::string_view::npos) return false;
    std::string_view content = body.substr(content_start, next - content_start);

    std::optional<std::string> name;
    bool is_file = false;
    while (!headers.empty()) {
      const std::size_t eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return false;
      if (EqualsIgnoreCase(TrimSpace(line.substr(0, colon)), "Content-Disposition")) {
        std::string_view value = line.substr(colon + 1);
        name = HeaderParam(value, "name");
        is_file = HeaderParam(value, "filename").has_value();
      }
    }
    // Uploaded files are of no use to the service; plain fields are kept.
    if (name && !is_file) parsed.emplace_back(std::move(*name), std::string(content));
    pos = next + 2 + delimiter.size();
  }
  for (auto& [key, value] : parsed) Add(std::move(key), std::move(value));
  return true;
}

std::string MultipartBoundary(std::string_view content_type) {
  return HeaderParam(content_type, "boundary").value_or("");
}

}  // namespace mervox::http
