#pragma once

namespace mervox {

// The platform whose pages use the service.
inline constexpr char kPlatformName[] = "Mervox";
inline constexpr char kPlatformWebAddress[] = "https://www.mervox.com";
inline constexpr char kContestURL[] = "https://www.mervox.com/contest";

}  // namespace mervox

#ifndef MERVOX_VERSION
#define MERVOX_VERSION "1.0.0"
#endif

namespace mervox {

// The program's version, as the diagnostics report shows it.
inline constexpr char kVersion[] = MERVOX_VERSION;

}  // namespace mervox
