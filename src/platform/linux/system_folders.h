#pragma once

#include <filesystem>

namespace mervox::platform::posix {

// Where Linux shows its devices, its device tree and its processes. Scans
// take all three together, so that a test can point each at a folder of its
// own and none is passed in the wrong place.
struct SystemFolders {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
  std::filesystem::path proc = "/proc";
};

}  // namespace mervox::platform::posix
