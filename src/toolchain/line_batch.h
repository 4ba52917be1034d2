#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mervox::toolchain {

// Output lines packed one after the other in one buffer. Cleared, it keeps
// its room, so a run's batches cost no allocation per line once they have
// grown to the run's pace.
class LineBatch {
 public:
  void Add(std::string_view line) {
    bytes_.append(line);
    ends_.push_back(bytes_.size());
  }
  void clear() {
    bytes_.clear();
    ends_.clear();
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  // The bytes of all lines, without line ends.
  std::size_t bytes() const { return bytes_.size(); }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

}  // namespace mervox::toolchain
