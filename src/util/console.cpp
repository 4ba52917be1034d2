#include "util/console.h"

#include <cstdio>

namespace mervox {

Console::Console() = default;

Console::Console(Sink sink) : sink_(std::move(sink)) {}

void Console::Print(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (sink_) {
    sink_(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Console::Error(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (sink_) {
    sink_(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace mervox
