// A lock file in /tmp, held with flock: the kernel drops the lock with the
// last descriptor, so a crashed holder never leaves it taken.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/instance_lock.h"
#include "platform/system_error.h"

namespace mervox::platform {

namespace {

class FileLock final : public InstanceLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<InstanceLock>> TakeInstanceLock(const std::string& name) {
  const std::string path = "/tmp/" + name + ".lock";
  // Another user's file in the sticky /tmp may not be opened with O_CREAT
  // (protected_regular), but reading it is enough for flock.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) ::fchmod(fd, 0644);  // whatever the umask: others must be able to read it
  }
  if (fd < 0) return ErrnoError("cannot open the lock file " + path, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Error{ErrorCode::kBusy, "another instance holds " + path};
    return ErrnoError("cannot lock " + path, error);
  }
  return std::unique_ptr<InstanceLock>(new FileLock(fd));
}

}  // namespace mervox::platform
