#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace mervox::testing {

// A fresh folder, removed with everything in it at the end. Its name holds
// a space, as an installation folder's may.
class TempDir {
 public:
  // In `base`, the system's temporary folder unless given.
  explicit TempDir(const std::string& prefix = "mervox test", std::filesystem::path base = {}) {
    std::random_device random;
    if (base.empty()) base = std::filesystem::temp_directory_path();
    do {
      path_ = base / (prefix + " " + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace mervox::testing
