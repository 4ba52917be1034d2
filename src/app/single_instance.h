#pragma once

#include <chrono>
#include <cstdint>

namespace mervox::app {

// The machine-wide lock whose holder is the one serving instance.
inline constexpr char kInstanceLockName[] = "MervoxService";

// Asks the instance listening on `port` to open the contest page, waiting
// at most `limit`. Whatever happens is ignored.
void HandOver(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace mervox::app
