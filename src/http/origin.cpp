#include "http/origin.h"

#include <cstddef>

namespace mervox::http {

bool OriginMatches(std::string_view pattern, std::string_view origin) {
  // Iterative glob match with one backtrack point: linear in practice and
  // never recursive, whatever a request sends.
  std::size_t p = 0, s = 0;
  std::size_t star = std::string_view::npos, star_s = 0;
  while (s < origin.size()) {
    // A '*' in the pattern is always a wildcard, even where the text holds '*'.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_s = s;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == origin[s])) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsCrossSiteWithoutAllowedOrigin(std::string_view sec_fetch_site, std::string_view origin,
                                     const std::vector<std::string>& allowed) {
  // No metadata: not a browser's request (the second instance, local tools).
  if (sec_fetch_site.empty()) return false;
  if (sec_fetch_site == "same-origin" || sec_fetch_site == "none") return false;
  return !OriginAllowed(allowed, origin);
}

bool OriginAllowed(const std::vector<std::string>& allowed, std::string_view origin) {
  if (origin.empty()) return false;
  for (const std::string& pattern : allowed) {
    if (OriginMatches(pattern, origin)) return true;
  }
  return false;
}

std::vector<std::string> DefaultAllowedOrigins() {
  std::vector<std::string> list;
  std::string_view all = MERVOX_ALLOWED_ORIGINS;
  while (!all.empty()) {
    const std::size_t end = all.find(';');
    std::string_view entry = all.substr(0, end);
    if (!entry.empty()) list.emplace_back(entry);
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
  return list;
}

}  // namespace mervox::http
