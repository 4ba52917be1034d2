#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mervox::http {

// Whether `origin` matches `pattern` whole: '*' stands for any run of
// characters, '?' for one character; letter case counts.
bool OriginMatches(std::string_view pattern, std::string_view origin);

// Whether `origin` matches an entry of `allowed`. An empty origin never does.
bool OriginAllowed(const std::vector<std::string>& allowed, std::string_view origin);

// The build's list of allowed origins.
std::vector<std::string> DefaultAllowedOrigins();

}  // namespace mervox::http
