#include <gtest/gtest.h>

#include "robot/raw_get.h"

namespace mervox::robot {
namespace {

struct UrlCase {
  std::string name;
  std::string url;
  bool ok;
  std::string host, port, authority, target;  // when ok
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

UrlCase Refused(std::string name, std::string url) {
  return UrlCase{std::move(name), std::move(url), false, "", "", "", ""};
}

class ParseHttpUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseHttpUrlTest, SplitsOrRefuses) {
  const UrlCase& c = GetParam();
  Result<HttpUrl> parsed = ParseHttpUrl(c.url);
  ASSERT_EQ(parsed.ok(), c.ok) << parsed.message();
  if (!c.ok) {
    EXPECT_FALSE(parsed.message().empty());
    return;
  }
  EXPECT_EQ(parsed->host, c.host);
  EXPECT_EQ(parsed->port, c.port);
  EXPECT_EQ(parsed->authority, c.authority);
  EXPECT_EQ(parsed->target, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ParseHttpUrlTest,
    ::testing::Values(
        UrlCase{"RobotRequest",
                "http://192.168.1.100:8080/?method=heartbeat&&text=\"iRemoter http update robot info\"", true,
                "192.168.1.100", "8080", "192.168.1.100:8080",
                "/?method=heartbeat&&text=\"iRemoter http update robot info\""},
        // The target is kept byte for byte: quotes, "&&", '#', bytes above 127.
        UrlCase{"TargetKeptByteForByte", "HTTP://robot-1.local:80/?t=\"a #b\"&&x=\xC3\xA9\xFF", true,
                "robot-1.local", "80", "robot-1.local:80", "/?t=\"a #b\"&&x=\xC3\xA9\xFF"},
        UrlCase{"NoPortNoPath", "http://10.0.0.5", true, "10.0.0.5", "80", "10.0.0.5", "/"},
        UrlCase{"EmptyPort", "http://10.0.0.5:/x", true, "10.0.0.5", "80", "10.0.0.5:", "/x"},
        UrlCase{"Ipv6Literal", "http://[::1]:8080/x", true, "::1", "8080", "[::1]:8080", "/x"},
        // An address that carries a path moves the rest into the target, as in any URL.
        UrlCase{"AddressWithPath", "http://10.0.0.5/x:8080/?m", true, "10.0.0.5", "80", "10.0.0.5", "/x:8080/?m"},
        // An empty robot address leaves no host.
        Refused("NoHost", "http://:8080/?method=heartbeat"),
        Refused("NoHostBeforePath", "http:///x"),
        Refused("NothingAfterScheme", "http://"),
        Refused("Https", "https://10.0.0.5:8080/"),
        Refused("NoScheme", "10.0.0.5:8080/"),
        Refused("PortZero", "http://10.0.0.5:0/"),
        Refused("PortTooBig", "http://10.0.0.5:65536/"),
        Refused("PortNotDigits", "http://10.0.0.5:80a/"),
        Refused("TwoPorts", "http://10.0.0.5:9000:8080/"),
        Refused("SpaceInHost", "http://a b:8080/"),
        Refused("UserInfo", "http://user@10.0.0.5:8080/"),
        Refused("QueryInHost", "http://10.0.0.5?x:8080/"),
        Refused("UnclosedBracket", "http://[::1:8080/"),
        // Control characters anywhere, the target included.
        Refused("LineFeed", "http://10.0.0.5:8080/?text=\"a\nb\""),
        Refused("CarriageReturn", "http://10.0.0.5:8080/?text=\"a\rb\""),
        Refused("Tab", "http://10.0.0.5:8080/?text=\"a\tb\""),
        Refused("NulByte", std::string("http://10.0.0.5:8080/?text=\"a\0b\"", 32)),
        Refused("Delete", "http://10.0.0.5:8080/?text=\"a\x7F\""),
        Refused("ControlInHost", "http://10.0\x1F.0.5:8080/")),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mervox::robot
