#include "robot/robot_address.h"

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

}  // namespace mervox::robot
