#pragma once

// A fresh installation folder per test, with ports/COMn links to the boards.

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace mervox::testing {

class Workdir {
 public:
  Workdir() {
    std::random_device random;
    // A space in the path, as in a real installation folder.
    path_ = std::filesystem::temp_directory_path() /
            ("mervox serial " + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_ / "ports");
  }
  ~Workdir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Workdir(const Workdir&) = delete;
  Workdir& operator=(const Workdir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Makes the port `name` (COM3) stand for `device`.
  void LinkPort(std::string_view name, const std::string& device) {
    std::filesystem::create_symlink(device, path_ / "ports" / name);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace mervox::testing
