#include "app/browser_gate.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace mervox::app {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// One URL pattern: [scheme://][[*.]]host[:port][/path]. No port after a
// scheme is the scheme's default; no scheme is every scheme and port.
struct Pattern {
  std::string scheme;
  bool subdomains = false;
  std::string host;
  std::string port;
};

Pattern Parse(std::string_view text) {
  Pattern p;
  std::string rest = Lower(text);
  if (const std::size_t sep = rest.find("://"); sep != std::string::npos) {
    p.scheme = rest.substr(0, sep);
    rest.erase(0, sep + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  if (rest.starts_with("[*.]")) {
    p.subdomains = true;
    rest.erase(0, 4);
  }
  // An IPv6 host keeps its brackets; the port follows them.
  const std::size_t colon = rest.find(':', rest.starts_with("[") ? rest.find(']') : 0);
  p.host = rest.substr(0, colon);
  if (colon != std::string::npos) p.port = rest.substr(colon + 1);
  if (!p.scheme.empty() && p.scheme != "*" && p.port.empty()) {
    p.port = p.scheme == "https" ? "443" : p.scheme == "http" ? "80" : "";
  }
  return p;
}

bool EndsWithLabel(std::string_view host, std::string_view parent) {
  return host.size() > parent.size() && host.ends_with(parent) && host[host.size() - parent.size() - 1] == '.';
}

}  // namespace

std::vector<std::string> BuildPolicyPatterns() {
  std::vector<std::string> list;
  std::string_view all = MERVOX_BROWSER_POLICY_URLS;
  while (!all.empty()) {
    const std::size_t end = all.find(';');
    if (end != 0) list.emplace_back(all.substr(0, end));
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
  return list;
}

bool PatternCovers(std::string_view entry, std::string_view ours) {
  const Pattern a = Parse(entry), o = Parse(ours);
  if (!a.scheme.empty() && a.scheme != "*" && a.scheme != o.scheme) return false;
  if (!a.port.empty() && a.port != "*" && a.port != o.port) return false;
  if (a.host == "*") return true;
  if (a.host == o.host) return a.subdomains || !o.subdomains;
  return a.subdomains && EndsWithLabel(o.host, a.host);
}

std::string FirefoxDomain(std::string_view ours) {
  const Pattern o = Parse(ours);
  return (o.subdomains ? "*." : "") + o.host;
}

bool DomainCovers(std::string_view entry, std::string_view domain) {
  const std::string e = Lower(entry);
  if (e == "*" || e == domain) return true;
  // "*.NAME" takes NAME and every name under it.
  if (!e.starts_with("*.")) return false;
  const std::string_view parent = std::string_view(e).substr(2);
  std::string_view host = domain;
  if (host.starts_with("*.")) host.remove_prefix(2);
  return host == parent || EndsWithLabel(host, parent);
}

std::vector<std::string> Missing(const platform::BrowserPolicy& policy, const std::vector<std::string>& ours) {
  std::vector<std::string> missing;
  for (const std::string& pattern : ours) {
    bool allowed = false;
    if (policy.browser == "Firefox") {
      const std::string domain = FirefoxDomain(pattern);
      allowed = policy.checks_disabled ||
                std::any_of(policy.skip_domains.begin(), policy.skip_domains.end(),
                            [&](const std::string& entry) { return DomainCovers(entry, domain); });
    } else {
      auto covers = [&](const std::string& entry) { return PatternCovers(entry, pattern); };
      allowed = std::any_of(policy.loopback_allowed.begin(), policy.loopback_allowed.end(), covers) ||
                std::any_of(policy.local_network_allowed.begin(), policy.local_network_allowed.end(), covers);
    }
    if (!allowed) missing.push_back(pattern);
  }
  return missing;
}

std::string FormatBrowserGate(const BrowserGateFacts& f,
                              const std::function<std::string(std::chrono::system_clock::time_point)>& time) {
  std::ostringstream out;
  auto joined = [](const std::vector<std::string>& items) {
    std::string line;
    for (const std::string& item : items) line += (line.empty() ? "" : ", ") + item;
    return line;
  };
  std::vector<std::string> asking;  // installed browsers that will ask
  if (f.patterns.empty()) {
    out << "Every allowed origin is on this machine: no browser asks\n";
  } else {
    out << "The platform's pages as the policies name them: " << joined(f.patterns) << "\n";
    for (const platform::BrowserPolicy& b : f.browsers) {
      out << b.browser << " (" << (b.installed ? "installed" : "not installed") << "; " << b.where << "): ";
      const std::vector<std::string> missing = Missing(b, f.patterns);
      if (b.checks_disabled) {
        out << "local-network checks are off by policy: every page may reach this machine\n";
      } else if (missing.empty()) {
        out << "its policy lets the platform's pages through\n";
      } else {
        out << (missing.size() == f.patterns.size() ? "no policy lets the platform's pages through"
                                                    : "its policy does not let through " + joined(missing))
            << (b.installed ? "; it asks each page before it reaches the service" : "") << "\n";
        if (b.installed) asking.push_back(b.browser);
      }
      if (!b.error.empty()) out << "  " << b.error << "\n";
    }
  }
  if (f.last_page) {
    out << "Last page that reached the service: " << f.last_page->origin << " at " << time(f.last_page->since)
        << "\n";
  } else {
    out << "Last page that reached the service: no page has reached the service since start\n";
  }
  if (!asking.empty()) {
    out << "Advice: " << joined(asking) << " will ask before the platform's pages reach the service (a "
        << "classroom PC that restores its disk asks in every lesson): " << platform::kBrowserPolicyFix
        << ", or add the patterns above to the browser's local-network policy.\n";
  } else if (!f.last_page) {
    out << "Advice: nothing blocks the platform's pages here, yet none has come: open the platform's page; if it "
           "still finds no service, its browser console names the blocked request.\n";
  } else {
    out << "Advice: none; the platform's pages reach the service.\n";
  }
  return out.str();
}

}  // namespace mervox::app
