#include "platform/standard_stream.h"

#include <io.h>

#include <algorithm>

namespace mervox::platform {

bool WriteStandardStream(StandardStream stream, std::string_view bytes) {
  // The C runtime's descriptors, in the binary mode that the main loop set:
  // a program without a console has none, and every write fails.
  const int fd = stream == StandardStream::kOutput ? 1 : 2;
  while (!bytes.empty()) {
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 20));
    const int n = ::_write(fd, bytes.data(), piece);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace mervox::platform
