// The report's view of the browsers' local-network gate: which policy
// entries let the platform's pages through, the policy files as a browser
// reads them (a fake root), and the page that last reached the service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/browser_gate.h"
#include "support/client.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace mervox::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(BrowserGateTest, PolicyEntriesCoverOurPatternsExactlyWhereTheBrowserWould) {
  struct Case {
    const char* entry;
    const char* ours;
    bool covers;
  };
  const Case cases[] = {
      {"https://mervox.com:443", "https://mervox.com:443", true},
      {"https://mervox.com", "https://mervox.com:443", true},  // a scheme without a port: its default
      {"http://mervox.com", "https://mervox.com:443", false},
      {"https://mervox.com:8443", "https://mervox.com:443", false},
      {"mervox.com", "https://mervox.com:443", true},  // no scheme: every scheme and port
      {"MERVOX.COM", "https://mervox.com:443", true},
      {"[*.]mervox.com", "https://[*.]mervox.com:443", true},
      {"mervox.com", "https://[*.]mervox.com:443", false},  // the bare name only
      {"https://www.mervox.com", "https://[*.]mervox.com:443", false},
      {"[*.]com", "https://[*.]mervox.com:443", true},
      {"[*.]ervox.com", "https://mervox.com:443", false},  // labels, not letters
      {"https://*:*", "https://mervox.com:443", true},
      {"*", "https://[*.]mervox.com:443", true},
      {"https://[*.]mervox.com:*", "https://[*.]mervox.com:443", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::PatternCovers(c.entry, c.ours), c.covers) << c.entry << " for " << c.ours;
  }
}

TEST(BrowserGateTest, FirefoxDomainsCoverTheirNamesAndWildcardsTheBareNameToo) {
  EXPECT_EQ(app::FirefoxDomain("https://mervox.com:443"), "mervox.com");
  EXPECT_EQ(app::FirefoxDomain("https://[*.]mervox.com:443"), "*.mervox.com");
  struct Case {
    const char* entry;
    const char* domain;
    bool covers;
  };
  const Case cases[] = {
      {"mervox.com", "mervox.com", true},       {"*.mervox.com", "mervox.com", true},
      {"mervox.com", "*.mervox.com", false},    {"*.mervox.com", "*.mervox.com", true},
      {"*.com", "*.mervox.com", true},          {"*.ervox.com", "mervox.com", false},
      {"*", "*.mervox.com", true},              {"www.mervox.com", "*.mervox.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::DomainCovers(c.entry, c.domain), c.covers) << c.entry << " for " << c.domain;
  }
}

TEST(BrowserGateTest, TheBuildsPatternsComeFromItsAllowedOrigins) {
  // The default list: the platform's two https origins; localhost and
  // 127.0.0.1 pages are on this machine and pass no gate.
  EXPECT_EQ(app::BuildPolicyPatterns(),
            (std::vector<std::string>{"https://mervox.com:443", "https://[*.]mervox.com:443"}));
}

const std::vector<std::string> kOurs = {"https://mervox.com:443", "https://[*.]mervox.com:443"};

std::string Stamp(std::chrono::system_clock::time_point) { return "THEN"; }

TEST(BrowserGateTest, EachStateGetsItsOneLineOfAdvice) {
  platform::BrowserPolicy chrome, edge;
  chrome.browser = "Google Chrome";
  chrome.installed = true;
  chrome.where = edge.where = "there";
  edge.browser = "Microsoft Edge";
  app::BrowserGateFacts facts{kOurs, {chrome, edge}, std::nullopt};

  std::string text = app::FormatBrowserGate(facts, Stamp);
  EXPECT_THAT(text, HasSubstr("Google Chrome (installed; there): no policy lets the platform's pages through"));
  EXPECT_THAT(text, HasSubstr("no page has reached the service since start"));
  EXPECT_THAT(text, HasSubstr("Advice: Google Chrome will ask"));
  EXPECT_THAT(text, Not(HasSubstr("Advice: Google Chrome, Microsoft Edge")));  // not installed: no advice

  facts.browsers[0].loopback_allowed = {"https://mervox.com"};
  text = app::FormatBrowserGate(facts, Stamp);
  EXPECT_THAT(text, HasSubstr("its policy does not let through https://[*.]mervox.com:443"));

  facts.browsers[0].local_network_allowed = {"[*.]mervox.com"};
  text = app::FormatBrowserGate(facts, Stamp);
  EXPECT_THAT(text, HasSubstr("Google Chrome (installed; there): its policy lets the platform's pages through"));
  EXPECT_THAT(text, HasSubstr("Advice: nothing blocks the platform's pages here, yet none has come"));

  facts.last_page = pages::PageLog::Entry{{}, "https://www.mervox.com"};
  text = app::FormatBrowserGate(facts, Stamp);
  EXPECT_THAT(text, HasSubstr("Last page that reached the service: https://www.mervox.com at THEN"));
  EXPECT_THAT(text, HasSubstr("Advice: none"));
  // One line of advice, whatever the state.
  EXPECT_EQ(text.find("Advice:"), text.rfind("Advice:"));
}

#ifndef _WIN32
void Write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(BrowserGateTest, PolicyFilesAreReadAsTheBrowsersReadThem) {
  TempDir root("mervox policies");
  Write(root.path() / "usr/lib/chromium/chromium", "");
  const auto managed = root.path() / "etc/chromium/policies/managed";
  // Two files set one policy: the one last in name order is in force, for
  // that policy alone (ours sorts first, so that an admin's list wins).
  Write(managed / "a-admin.json", R"({"LoopbackNetworkAllowedForUrls": ["https://old.example"]})");
  Write(managed / "00-mervox-service.json",
        R"({"LoopbackNetworkAllowedForUrls": ["https://mervox.com:443"],
            "LocalNetworkAccessAllowedForUrls": ["https://[*.]mervox.com:443"]})");
  Write(managed / "broken.json", "{not json");
  Write(managed / "notes.txt", "{not json either, and no policy file}");
  Write(root.path() / "etc/firefox/policies/policies.json",
        R"({"policies": {"LocalNetworkAccess": {"SkipDomains": ["mervox.com", "*.mervox.com"]}}})");

  const std::vector<platform::BrowserPolicy> read = platform::ReadBrowserPolicies(root.path());
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].browser, "Chromium");
  EXPECT_TRUE(read[0].installed);
  EXPECT_EQ(read[0].loopback_allowed, std::vector<std::string>{"https://old.example"});
  EXPECT_EQ(read[0].local_network_allowed, std::vector<std::string>{"https://[*.]mervox.com:443"});
  EXPECT_THAT(read[0].error, HasSubstr("broken.json: not a JSON object"));
  EXPECT_THAT(read[0].error, Not(HasSubstr("notes.txt")));
  EXPECT_TRUE(app::Missing(read[0], kOurs).empty());

  EXPECT_EQ(read[1].browser, "Google Chrome");
  EXPECT_FALSE(read[1].installed);
  EXPECT_EQ(app::Missing(read[1], kOurs), kOurs);

  EXPECT_EQ(read[2].browser, "Firefox");
  EXPECT_TRUE(app::Missing(read[2], kOurs).empty());

  Write(root.path() / "etc/firefox/policies/policies.json",
        R"({"policies": {"LocalNetworkAccess": {"Enabled": false}}})");
  EXPECT_TRUE(platform::ReadBrowserPolicies(root.path())[2].checks_disabled);
}
#endif

TEST(BrowserGateTest, TheReportTellsWhichAllowedPageLastReachedTheService) {
  ServiceHarness harness;
  EXPECT_THAT(harness.service().Report(), HasSubstr("no page has reached the service since start"));
  // A foreign page is refused and is no page of ours.
  HttpRequest(harness.port(), "GET", "/", {{"Origin", "https://evil.example"}});
  EXPECT_THAT(harness.service().Report(), HasSubstr("no page has reached the service since start"));
  EXPECT_EQ(HttpRequest(harness.port(), "GET", "/", {{"Origin", "https://www.mervox.com"}}).status, 200u);
  const std::string report = harness.service().Report();
  EXPECT_THAT(report, HasSubstr("Last page that reached the service: https://www.mervox.com at "));
  EXPECT_THAT(report, HasSubstr("== Browsers' local-network gate"));
}

}  // namespace
}  // namespace mervox::testing
