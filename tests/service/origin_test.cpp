/*
 * Checks the rules that decide which web origins may use the service. OriginMatches compares one
 * pattern with one origin, OriginAllowed applies a list of patterns, and
 * IsCrossSiteWithoutAllowedOrigin combines such a list with the browser's site metadata. The tests
 * call these functions directly with tables of text, so no service has to run.
 */
#include <gtest/gtest.h>

#include "http/origin.h"

namespace mervox::http {
namespace {

struct OriginCase {
  const char* pattern;
  const char* origin;
  bool matches;
};

TEST(OriginMatches, WholeMatchWithWildcards) {
  const OriginCase cases[] = {
      {"https://mervox.com", "https://mervox.com", true},
      {"https://mervox.com", "https://mervox.com.evil.net", false},
      {"https://mervox.com", "https://MERVOX.com", false},  // case counts
      {"https://*.mervox.com", "https://www.mervox.com", true},
      {"https://*.mervox.com", "https://a.b.mervox.com", true},
      {"https://*.mervox.com", "https://mervox.com", false},
      {"https://*.mervox.com", "https://evil.com/.mervox.com", true},  // '*' is any run
      {"https://*.mervox.com", "http://www.mervox.com", false},
      {"http://localhost:*", "http://localhost:8000", true},
      {"http://localhost:*", "http://localhost", false},
      {"http://localhost:*", "http://localhost.evil.com:80", false},
      {"http://127.0.0.1:?0", "http://127.0.0.1:80", true},
      {"http://127.0.0.1:?0", "http://127.0.0.1:8080", false},
      {"*", "", true},
      {"a*b*c", "aXXbYYbZZc", true},
      {"a*b*c", "aXXbYYbZZ", false},
      // A '*' or '?' in the text is just a character.
      {"a*", "a*x", true},
      {"a*x", "a*x", true},
      {"a?x", "a*x", true},
      {"a*", "a", true},
      {"*a", "a*a", true},
      {"?", "", false},
      {"", "", true},
      {"", "a", false},
      {"a*b", "a*", false},
      {"**", "x", true},
      {"*?", "", false},
  };
  for (const OriginCase& c : cases) {
    EXPECT_EQ(OriginMatches(c.pattern, c.origin), c.matches) << c.pattern << " vs " << c.origin;
  }
}

TEST(OriginAllowed, EmptyOriginNeverAllowed) {
  // The pattern "*" does match empty text in OriginMatches, so the refusal has to come from
  // OriginAllowed itself.
  EXPECT_FALSE(OriginAllowed({"*"}, ""));
  // One matching pattern is enough, wherever it stands in the list.
  EXPECT_TRUE(OriginAllowed({"x", "http://localhost:*"}, "http://localhost:1"));
}

TEST(OriginAllowed, DefaultListIsTheBuildSetting) {
  const std::vector<std::string> expected = {"https://mervox.com", "https://*.mervox.com", "http://localhost:*",
                                             "http://127.0.0.1:*"};
  EXPECT_EQ(DefaultAllowedOrigins(), expected);
}

TEST(FetchMetadata, CrossSiteRequestsNeedAnAllowedOrigin) {
  const std::vector<std::string> allowed = {"https://mervox.com"};
  struct Case {
    const char* site;
    const char* origin;
    bool refused;
  };
  const Case cases[] = {
      {"", "", false},  // no browser metadata: the second instance, local tools
      {"", "https://evil.net", false},  // judged by the origin rule alone
      {"none", "", false},               // typed into the address bar
      {"same-origin", "", false},
      {"cross-site", "", true},          // <img src> on any page
      {"same-site", "", true},
      {"cross-site", "https://evil.net", true},
      {"cross-site", "https://mervox.com", false},
      {"same-site", "https://mervox.com", false},
      {"Cross-Site", "", true},           // an unknown value is no exemption
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCrossSiteWithoutAllowedOrigin(c.site, c.origin, allowed), c.refused) << c.site << " " << c.origin;
  }
}

// Ten wildcards can be placed among 5000 equal letters in a vast number of ways, and the missing b
// rules them all out. Trying them one by one would show up as a test that hangs, as no time is
// measured.
TEST(OriginMatches, PathologicalPatternStaysFast) {
  // Many stars against a long non-matching text must not explode.
  EXPECT_FALSE(OriginMatches("*a*a*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

}  // namespace
}  // namespace mervox::http
