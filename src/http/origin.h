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

// Whether a browser's request came from another site's page and carries no
// allowed origin: a GET by <img>, <script> or a link sends no Origin, yet must
// not reach the service. `sec_fetch_site` is the Sec-Fetch-Site header (empty
// when absent: requests that are not a browser's are not judged by it).
bool IsCrossSiteWithoutAllowedOrigin(std::string_view sec_fetch_site, std::string_view origin,
                                     const std::vector<std::string>& allowed);

// The build's list of allowed origins.
std::vector<std::string> DefaultAllowedOrigins();

}  // namespace mervox::http
