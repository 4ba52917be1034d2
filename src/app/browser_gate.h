#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/page_log.h"
#include "platform/browser_policy.h"

namespace mervox::app {

// Whether the browsers here let the platform's pages reach the service
// without their local-network prompt, and whether a page has.
struct BrowserGateFacts {
  // The build's allowed origins as the browsers' URL patterns
  // ("https://[*.]mervox.com:443"); none when every origin is on this machine.
  std::vector<std::string> patterns;
  std::vector<platform::BrowserPolicy> browsers;
  std::optional<pages::PageLog::Entry> last_page;
};

// The build's patterns (made from its allowed origins when it was built).
std::vector<std::string> BuildPolicyPatterns();

// Whether an entry of a Chrome or Edge URL-pattern list ("[*.]mervox.com",
// "https://mervox.com", "*") lets pages of `ours` through.
bool PatternCovers(std::string_view entry, std::string_view ours);
// Firefox's SkipDomains form of one of our patterns ("*.mervox.com").
std::string FirefoxDomain(std::string_view ours);
// Whether a SkipDomains entry ("mervox.com", "*.com", "*") takes `domain`.
bool DomainCovers(std::string_view entry, std::string_view domain);

// The patterns of `ours` that `policy` does not let through.
std::vector<std::string> Missing(const platform::BrowserPolicy& policy, const std::vector<std::string>& ours);

// The report's section, its last line one piece of advice. `time` writes a
// moment as the rest of the report does.
std::string FormatBrowserGate(const BrowserGateFacts& facts,
                              const std::function<std::string(std::chrono::system_clock::time_point)>& time);

}  // namespace mervox::app
