/*
 * Checks which interface address ChooseLocalAddress picks for the scan and pins the bytes of the
 * announcement. Interface entries are built by hand from raw address bytes, so the results do not
 * depend on the machine running the tests. The function returns the chosen address as dotted text,
 * or an empty string when no entry fits.
 */
#include <gtest/gtest.h>

#include "robot/discovery.h"

namespace mervox::robot {
namespace {

using platform::InterfaceAddress;

InterfaceAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, bool has_mask = true) {
  return InterfaceAddress{{a, b, c, d}, has_mask};
}

// An IPv6 entry whose last four bytes are `tail`, after `prefix` (ten zero
// bytes and two FF bytes make it an IPv4-mapped address).
InterfaceAddress V6(std::vector<std::uint8_t> prefix, std::vector<std::uint8_t> tail) {
  // Pads the prefix with zeros to 12 bytes, which with the 4 of the tail gives the 16 of an IPv6
  // address. {0xFE, 0x80} becomes FE 80 and ten zeros.
  prefix.resize(12, 0);
  prefix.insert(prefix.end(), tail.begin(), tail.end());
  return InterfaceAddress{prefix, true};
}
InterfaceAddress Mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, {a, b, c, d});
}

struct ChoiceCase {
  std::string name;
  std::vector<InterfaceAddress> interfaces;
  std::string chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChooseLocalAddressTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseLocalAddressTest, TakesTheFirstWantedIpv4EntryInTheSystemsOrder) {
  EXPECT_EQ(ChooseLocalAddress(GetParam().interfaces), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, ChooseLocalAddressTest,
    ::testing::Values(
        ChoiceCase{"SkipsLoopbackAndOthers", {V4(127, 0, 0, 1), V4(169, 254, 3, 4), V4(192, 168, 0, 23)}, "192.168.0.23"},
        ChoiceCase{"NoneWanted", {V4(10, 0, 0, 5)}, ""},
        ChoiceCase{"NoInterfaces", {}, ""},
        ChoiceCase{"FirstEntryWinsNotFirstTest", {V4(172, 20, 1, 9), V4(192, 168, 1, 2)}, "172.20.1.9"},
        ChoiceCase{"TenTenNeedsItsDot", {V4(10, 1, 0, 10), V4(10, 10, 3, 4)}, "10.10.3.4"},
        ChoiceCase{"SubstringAnywhere172", {V4(172, 16, 0, 1), V4(172, 200, 1, 1)}, "172.200.1.1"},
        ChoiceCase{"SubstringAnywhere10", {V4(10, 1, 2, 3), V4(110, 10, 3, 4)}, "110.10.3.4"},
        ChoiceCase{"SubstringAcrossBytes", {V4(192, 10, 10, 1)}, "192.10.10.1"},
        ChoiceCase{"LoopbackEvenWhenItMatches", {V4(127, 192, 168, 1), V4(10, 10, 0, 7)}, "10.10.0.7"},
        ChoiceCase{"EntryWithoutMaskSkipped", {V4(192, 168, 1, 5, false), V4(192, 168, 1, 6)}, "192.168.1.6"},
        ChoiceCase{"MappedIpv6CountsAsIpv4", {Mapped(127, 0, 0, 1), Mapped(192, 168, 5, 6)}, "192.168.5.6"},
        ChoiceCase{"OtherIpv6Skipped",
                   {V6({0xFE, 0x80}, {192, 168, 1, 1}), V6({}, {192, 168, 1, 1}), V6({}, {0, 0, 0, 1})},
                   ""},
        ChoiceCase{"OddLengthSkipped", {InterfaceAddress{{192, 168, 1}, true}, V4(192, 168, 9, 9)}, "192.168.9.9"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST(AnnouncementTest, IsTheFixed74ByteText) {
  ASSERT_EQ(kAnnouncement.size(), 74u);
  EXPECT_EQ(kAnnouncement.substr(0, 3), "\xE8\xBF\x99");
  // 63 bytes before it and the 11 of "find device" make up the 74.
  EXPECT_EQ(kAnnouncement.substr(63), "find device");
  EXPECT_NE(kAnnouncement.find(" IRemoter "), std::string_view::npos);
}

}  // namespace
}  // namespace mervox::robot
