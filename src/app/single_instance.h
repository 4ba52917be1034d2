#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mervox::app {

// Whether a process image name is one of this program's: the text before
// the first ".exe" is exactly "Mervox" or "MervoxService" (letter case
// counts); with `bare_names_count`, the whole name may also be a stem.
bool IsInstanceName(std::string_view name, bool bare_names_count);

// How many of `names` are instances of this program, by the platform's rule.
int CountInstances(const std::vector<std::string>& names);

// Asks the instance listening on `port` to open the contest page, waiting
// at most `limit`. Whatever happens is ignored.
void HandOver(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace mervox::app
