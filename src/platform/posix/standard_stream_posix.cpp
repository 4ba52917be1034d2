#include "platform/standard_stream.h"

#include <cerrno>
#include <unistd.h>

namespace mervox::platform {

bool WriteStandardStream(StandardStream stream, std::string_view bytes) {
  const int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a closed pipe (SIGPIPE is ignored), a bad descriptor
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace mervox::platform
