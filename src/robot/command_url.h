#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace mervox::robot {

struct UrlParam {
  std::string_view key;
  std::string_view text;
};

// The robot's request form: "http://ADDRESS:PORT/?method=METHOD", then for
// each parameter "&&KEY=" and its text between double quotes. The robot reads
// its parameters this way, so nothing is escaped: texts go in byte for byte.
std::string CommandUrl(std::string_view address, std::uint16_t port, std::string_view method,
                       std::initializer_list<UrlParam> params);

}  // namespace mervox::robot
