#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system_error.h"
#include "platform/tool_paths.h"

namespace mervox::platform {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the open folder `dir`, without "." and "..".
Result<std::vector<std::string>> Names(int dir, const std::string& shown) {
  const int copy = ::dup(dir);
  if (copy < 0) return ErrnoError("cannot read " + shown, errno);
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    const int error = errno;
    ::close(copy);
    return ErrnoError("cannot read " + shown, error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return ErrnoError("cannot read " + shown, error);
  return names;
}

// Removes the entry `name` of the open folder `parent`. Every step names the
// entry relative to an open folder, so a folder swapped for a link meanwhile
// is never entered: O_NOFOLLOW refuses the link, which is then unlinked.
Status RemoveEntry(int parent, const std::string& name, const std::string& shown) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return ErrnoError("cannot remove " + shown, errno);
  }
  if (S_ISDIR(info.st_mode)) {
    Fd dir(::openat(parent, name.c_str(), kOpenFolder));
    if (dir.get() < 0 && errno != ELOOP && errno != ENOTDIR) return ErrnoError("cannot remove " + shown, errno);
    if (dir.get() >= 0) {
      Result<std::vector<std::string>> names = Names(dir.get(), shown);
      if (!names) return names.status();
      for (const std::string& child : names.value()) {
        if (Status removed = RemoveEntry(dir.get(), child, shown + "/" + child); !removed.ok()) return removed;
      }
      if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return ErrnoError("cannot remove " + shown, errno);
      }
      return Status::Ok();
    }
  }
  if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return ErrnoError("cannot remove " + shown, errno);
  return Status::Ok();
}

}  // namespace

Status RemoveTree(const std::filesystem::path& given) {
  const std::filesystem::path path = given.has_filename() ? given : given.parent_path();
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT) return Status::Ok();
    return ErrnoError("cannot remove " + PathText(path), errno);
  }
  return RemoveEntry(dir.get(), path.filename().string(), PathText(path));
}

Status ReplaceFileContent(const std::filesystem::path& path, std::string_view bytes) {
  const std::string target = path.string();
  // Beside the file, so that the rename stays on one file system; the name
  // ends in neither .ino nor .py, so no tool takes it for a source.
  std::string name = target + ".XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // mkostemp creates the file anew (O_EXCL), never through a link, readable
  // by this user alone: it is their sketch.
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoError("cannot write " + PathText(path), errno);
  name.assign(buffer.data());
  auto fail = [&](int error) {
    ::unlink(name.c_str());
    return ErrnoError("cannot write " + PathText(path), error);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno);
  // rename replaces a link at `target` itself, never what it points at.
  if (::rename(name.c_str(), target.c_str()) != 0) return fail(errno);
  return Status::Ok();
}

}  // namespace mervox::platform
