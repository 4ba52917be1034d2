#include "platform/browser_policy.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace mervox::platform {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool AnyExists(const fs::path& root, std::initializer_list<const char*> paths) {
  std::error_code ec;
  return std::any_of(paths.begin(), paths.end(), [&](const char* p) { return fs::exists(root / p, ec); });
}

std::vector<std::string> Strings(const json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const json& item : list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

bool ReadJson(const fs::path& file, json& out, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = file.string() + ": cannot be read";
    return false;
  }
  out = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded() || !out.is_object()) {
    error = file.string() + ": not a JSON object (the browser ignores it)";
    return false;
  }
  return true;
}

// Chromium reads every .json file of its managed folder; a policy set in
// more than one is taken from one file alone, the last in name order.
BrowserPolicy ReadChromiumFamily(const char* browser, const fs::path& folder, bool installed) {
  BrowserPolicy policy;
  policy.browser = browser;
  policy.installed = installed;
  policy.where = folder.string();
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    json document;
    std::string error;
    if (!ReadJson(file, document, error)) {
      if (!policy.error.empty()) policy.error += "; ";
      policy.error += error;
      continue;
    }
    if (document.contains("LoopbackNetworkAllowedForUrls"))
      policy.loopback_allowed = Strings(document["LoopbackNetworkAllowedForUrls"]);
    if (document.contains("LocalNetworkAccessAllowedForUrls"))
      policy.local_network_allowed = Strings(document["LocalNetworkAccessAllowedForUrls"]);
  }
  return policy;
}

BrowserPolicy ReadFirefox(const fs::path& root) {
  BrowserPolicy policy;
  policy.browser = "Firefox";
  policy.installed = AnyExists(root, {"usr/bin/firefox", "usr/bin/firefox-esr", "usr/lib/firefox/firefox",
                                      "usr/lib/firefox-esr/firefox-esr"});
  const fs::path file = root / "etc/firefox/policies/policies.json";
  policy.where = file.string();
  std::error_code ec;
  if (!fs::exists(file, ec)) return policy;
  json document;
  if (!ReadJson(file, document, policy.error)) return policy;
  const json& lna = document.value("/policies/LocalNetworkAccess"_json_pointer, json::object());
  if (!lna.is_object()) return policy;
  policy.skip_domains = Strings(lna.value("SkipDomains", json::array()));
  policy.checks_disabled = lna.value("Enabled", json(true)) == json(false);
  return policy;
}

}  // namespace

const char* const kBrowserPolicyFix = "install the package mervox-service-browser-policy";

std::vector<BrowserPolicy> ReadBrowserPolicies(const fs::path& root) {
  return {
      ReadChromiumFamily("Chromium", root / "etc/chromium/policies/managed",
                         AnyExists(root, {"usr/bin/chromium", "usr/lib/chromium/chromium"})),
      ReadChromiumFamily("Google Chrome", root / "etc/opt/chrome/policies/managed",
                         AnyExists(root, {"opt/google/chrome/chrome"})),
      ReadFirefox(root),
  };
}

}  // namespace mervox::platform
