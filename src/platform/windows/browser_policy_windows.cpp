#include "platform/browser_policy.h"

#include <windows.h>

#include "platform/windows/registry_values.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace {

// The string values of a policy list key, in the order the registry gives.
// Chrome and Edge read every value with a numeric name, so a list may have
// gaps in its numbering.
bool ReadList(HKEY hive, const std::wstring& key_path, std::vector<std::string>& out) {
  const auto values = windows::ReadStringValues(hive, key_path.c_str());
  if (!values) return false;
  for (const windows::RegistryString& value : *values) out.push_back(value.value);
  return true;
}

// A machine policy wins over the user's; either is a list of its own.
void ReadPolicy(const std::wstring& key_path, std::vector<std::string>& out) {
  if (!ReadList(HKEY_LOCAL_MACHINE, key_path, out)) ReadList(HKEY_CURRENT_USER, key_path, out);
}

bool Installed(const wchar_t* exe) {
  const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &handle) == ERROR_SUCCESS) {
      ::RegCloseKey(handle);
      return true;
    }
  }
  return false;
}

BrowserPolicy Chromium(const char* browser, const wchar_t* exe, const std::wstring& key) {
  BrowserPolicy policy;
  policy.browser = browser;
  policy.installed = Installed(exe);
  policy.where = "HKLM\\" + windows::Narrow(key);
  ReadPolicy(key + L"\\LoopbackNetworkAllowedForUrls", policy.loopback_allowed);
  ReadPolicy(key + L"\\LocalNetworkAccessAllowedForUrls", policy.local_network_allowed);
  return policy;
}

}  // namespace

const char* const kBrowserPolicyFix = "install Mervox Service again with BROWSERPOLICY=1";

std::vector<BrowserPolicy> ReadBrowserPolicies(const std::filesystem::path&) {
  BrowserPolicy firefox;
  firefox.browser = "Firefox";
  firefox.installed = Installed(L"firefox.exe");
  const std::wstring lna = L"SOFTWARE\\Policies\\Mozilla\\Firefox\\LocalNetworkAccess";
  firefox.where = "HKLM\\" + windows::Narrow(lna);
  ReadPolicy(lna + L"\\SkipDomains", firefox.skip_domains);
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, lna.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    DWORD enabled = 1, size = sizeof enabled, type = 0;
    if (::RegQueryValueExW(key, L"Enabled", nullptr, &type, reinterpret_cast<BYTE*>(&enabled), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD) {
      firefox.checks_disabled = enabled == 0;
    }
    ::RegCloseKey(key);
  }
  return {
      Chromium("Google Chrome", L"chrome.exe", L"SOFTWARE\\Policies\\Google\\Chrome"),
      Chromium("Microsoft Edge", L"msedge.exe", L"SOFTWARE\\Policies\\Microsoft\\Edge"),
      firefox,
  };
}

}  // namespace mervox::platform
