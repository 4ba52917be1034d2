#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace mervox::robot {

struct TargetParam {
  std::string_view key;
  std::string_view text;
};

// The robot's request target: "/?method=METHOD", then for each parameter
// "&&KEY=" and its text between double quotes. The robot reads its
// parameters this way, so nothing is escaped: texts go in byte for byte.
std::string RequestTarget(std::string_view method, std::initializer_list<TargetParam> params);

}  // namespace mervox::robot
