// A lock file held with flock: the kernel drops the lock with the last
// descriptor, so a crashed holder never leaves it taken. It lives in the
// user's runtime folder, which nobody else may write, and is named for the
// desktop session, so that each signed-in user (and each session) has an
// instance of its own. Without a runtime folder it goes to /tmp under a
// name with the user's number, where another user may have put something
// first: only a regular file of this user's own is ever locked there.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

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

// The user's runtime folder when it is one that only this user can write.
std::string RuntimeFolder() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || dir[0] != '/') return {};
  struct stat st {};
  if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return {};
  }
  return dir;
}

// The desktop session the program runs in, as logind names it (pam_systemd
// puts it in every process of the session), when it is a plain name.
std::string SessionKey() {
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id == nullptr || id[0] == '\0') return {};
  std::string key(id);
  if (key.size() > 64) return {};
  for (char c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return {};
  }
  return key;
}

std::string LockPath(const std::string& name) {
  const std::string session = SessionKey();
  const std::string suffix = (session.empty() ? std::string() : "-" + session) + ".lock";
  if (const std::string runtime = RuntimeFolder(); !runtime.empty()) return runtime + "/" + name + suffix;
  return "/tmp/" + name + "-" + std::to_string(::geteuid()) + suffix;
}

}  // namespace

Result<std::unique_ptr<InstanceLock>> TakeInstanceLock(const std::string& name) {
  const std::string path = LockPath(name);
  // Never waits (a pipe planted there would hold open() until someone
  // writes to it) and never follows a link.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return ErrnoError("cannot open the lock file " + path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return ErrnoError("cannot look at the lock file " + path, error);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    const std::string what = S_ISREG(st.st_mode) ? "a file of user " + std::to_string(st.st_uid) : "not a regular file";
    return Error{ErrorCode::kAccessDenied, path + " is not this user's lock file (" + what + ")"};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Error{ErrorCode::kBusy, "another instance holds " + path};
    return ErrnoError("cannot lock " + path, error);
  }
  return std::unique_ptr<InstanceLock>(new FileLock(fd));
}

}  // namespace mervox::platform
