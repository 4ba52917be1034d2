// The robot address rules. A page's address is a plain host or refused, and
// an address that a host names may be asked only when it is another
// machine's unicast address: checked against the address's own bytes. The
// request target keeps the page's value byte for byte between its quotes.

#include <boost/asio/ip/address.hpp>
#include <string>

#include "fuzz_input.h"
#include "robot/request_target.h"
#include "robot/robot_address.h"

using namespace mervox;

namespace {

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// Loopback, unspecified, multicast or broadcast, from the bytes alone.
bool IsLocalOrGroupV4(const boost::asio::ip::address_v4::bytes_type& b) {
  const bool all_zero = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
  const bool all_ones = b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
  return b[0] == 127 || all_zero || (b[0] >= 224 && b[0] <= 239) || all_ones;
}

bool IsLocalOrGroup(const boost::asio::ip::address& address) {
  if (address.is_v4()) return IsLocalOrGroupV4(address.to_v4().to_bytes());
  const boost::asio::ip::address_v6::bytes_type b = address.to_v6().to_bytes();
  bool zero_head = true;  // the first ten bytes
  for (int i = 0; i < 10; ++i) zero_head = zero_head && b[i] == 0;
  if (zero_head && b[10] == 0xFF && b[11] == 0xFF) return IsLocalOrGroupV4({b[12], b[13], b[14], b[15]});
  bool zero_until_last = zero_head && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0;
  return (zero_until_last && (b[15] == 0 || b[15] == 1)) || b[0] == 0xFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [address, value] = fuzz::CutAt(fuzz::AsText(data, size), '\n');

  if (robot::IsRobotHost(address)) {
    FUZZ_CHECK(!address.empty() && address.size() <= 253);
    for (char c : address) FUZZ_CHECK(IsHostChar(c));
    FUZZ_CHECK(address.front() != '.' && address.back() != '.');
    FUZZ_CHECK(address.find("..") == std::string_view::npos);
  }

  boost::system::error_code ec;
  const boost::asio::ip::address parsed = boost::asio::ip::make_address(std::string(address), ec);
  if (!ec) FUZZ_CHECK(robot::IsRobotAddress(parsed) == !IsLocalOrGroup(parsed));

  const std::string target = robot::RequestTarget("heartbeat", {{"text", value}});
  FUZZ_CHECK(target == "/?method=heartbeat&&text=\"" + std::string(value) + "\"");
  return 0;
}
