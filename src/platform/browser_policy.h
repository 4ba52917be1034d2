#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mervox::platform {

// One browser's local-network policy on this machine, as the browser would
// read it. Nothing is changed; a file or key that cannot be read is named.
struct BrowserPolicy {
  std::string browser;  // "Google Chrome", "Chromium", "Microsoft Edge", "Firefox"
  bool installed = false;
  // Where the policy was looked for: a folder, a file or a registry key.
  std::string where;
  // Chrome, Chromium, Edge: LoopbackNetworkAllowedForUrls and
  // LocalNetworkAccessAllowedForUrls, each as in force (one source each).
  std::vector<std::string> loopback_allowed;
  std::vector<std::string> local_network_allowed;
  // Firefox: LocalNetworkAccess's SkipDomains, and whether Enabled is false.
  std::vector<std::string> skip_domains;
  bool checks_disabled = false;
  std::string error;  // a policy that exists but could not be read
};

// The browsers that this system knows of, installed or not: on Linux
// Chromium, Google Chrome and Firefox, read from their policy files under
// `root` ("/" but in tests); on Windows Google Chrome, Microsoft Edge and
// Firefox, read from the registry (HKLM, else HKCU), `root` unused.
std::vector<BrowserPolicy> ReadBrowserPolicies(const std::filesystem::path& root = "/");

}  // namespace mervox::platform

namespace mervox::platform {

// How an admin sets the policies on this system, for the report's advice.
extern const char* const kBrowserPolicyFix;

}  // namespace mervox::platform
