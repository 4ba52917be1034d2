#include "robot/robot_address.h"

#include <algorithm>
#include <cstddef>

namespace mervox::robot {

namespace {

constexpr std::size_t kMaxName = 253;
constexpr std::size_t kMaxLabel = 63;

bool IsLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool IsRobotHost(std::string_view address) {
  // A DNS name: labels of letters, digits, '-' and '_' joined by single dots.
  // A dotted IPv4 address is written in the same characters.
  if (address.empty() || address.size() > kMaxName) return false;
  std::size_t label = 0;
  for (char c : address) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (IsLabelChar(c)) {
      if (++label > kMaxLabel) return false;
    } else {
      return false;
    }
  }
  return label != 0;
}

bool IsRobotAddress(const boost::asio::ip::address& address) {
  if (address.is_v6()) {
    const boost::asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return IsRobotAddress(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
    return !v6.is_loopback() && !v6.is_unspecified() && !v6.is_multicast();
  }
  const boost::asio::ip::address_v4 v4 = address.to_v4();
  return !v4.is_loopback() && !v4.is_unspecified() && !v4.is_multicast() &&
         v4 != boost::asio::ip::address_v4::broadcast();
}

bool IsInterfaceAddress(const boost::asio::ip::address& address,
                        const std::vector<platform::InterfaceAddress>& interfaces) {
  // Compared as IPv6 bytes, so that an IPv4-mapped form meets its IPv4 one.
  auto bytes = [](const boost::asio::ip::address& a) {
    return a.is_v4() ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, a.to_v4()).to_bytes()
                     : a.to_v6().to_bytes();
  };
  const boost::asio::ip::address_v6::bytes_type wanted = bytes(address);
  for (const platform::InterfaceAddress& entry : interfaces) {
    boost::asio::ip::address own;
    if (entry.address.size() == 4) {
      boost::asio::ip::address_v4::bytes_type v4;
      std::copy(entry.address.begin(), entry.address.end(), v4.begin());
      own = boost::asio::ip::address_v4(v4);
    } else if (entry.address.size() == 16) {
      boost::asio::ip::address_v6::bytes_type v6;
      std::copy(entry.address.begin(), entry.address.end(), v6.begin());
      own = boost::asio::ip::address_v6(v6);
    } else {
      continue;
    }
    if (bytes(own) == wanted) return true;
  }
  return false;
}

}  // namespace mervox::robot
