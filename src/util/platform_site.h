#pragma once

namespace mervox {

// The platform whose pages use the service.
inline constexpr char kPlatformName[] = "Mervox";
inline constexpr char kPlatformWebAddress[] = "https://www.mervox.com";
inline constexpr char kContestURL[] = "https://www.mervox.com/contest";

}  // namespace mervox
