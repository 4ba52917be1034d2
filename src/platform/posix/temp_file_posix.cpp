#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/system_error.h"
#include "platform/temp_file.h"

namespace mervox::platform {

Result<std::filesystem::path> WriteNewTempFile(std::string_view prefix, std::string_view suffix,
                                               const std::string& contents) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return Error{ErrorCode::kNotFound, "no temporary folder: " + ec.message()};
  std::string name = (folder / (std::string(prefix) + "XXXXXX")).string() + std::string(suffix);
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // mkstemps creates the file with O_EXCL and mode 0600.
  const int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return ErrnoError("cannot make a file in " + folder.string(), errno);
  name.assign(buffer.data());
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(name.c_str());
      return ErrnoError("cannot write " + name, error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return ErrnoError("cannot write " + name, errno);
  return std::filesystem::path(name);
}

}  // namespace mervox::platform
