#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/piped_process.h"

extern char** environ;

namespace mervox::platform {
namespace {

std::string ErrnoText(int error) { return std::system_category().message(error); }

// A file descriptor with one owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Keeps a pipe end clear of 0, 1 and 2, so that wiring the child's standard
// streams can never overwrite another pipe end of ours.
Result<Fd> AboveStandardStreams(int fd) {
  if (fd > 2) return Fd(fd);
  Fd low(fd);
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return Error{"cannot open a pipe: " + ErrnoText(errno)};
  return Fd(moved);
}

// Both ends close on exec, so that programs started at the same time by other
// threads never inherit them and keep them open.
Result<std::pair<Fd, Fd>> MakePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Error{"cannot open a pipe: " + ErrnoText(errno)};
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  auto r = AboveStandardStreams(read_end.release());
  if (!r.ok()) return Error{r.message()};
  auto w = AboveStandardStreams(write_end.release());
  if (!w.ok()) return Error{w.message()};
  return std::pair<Fd, Fd>(std::move(r.value()), std::move(w.value()));
}

class PipeReader final : public InputStream {
 public:
  PipeReader(int fd, int drained_fd) : fd_(fd), drained_fd_(drained_fd) {}

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {drained_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Error{"cannot read a pipe: " + ErrnoText(errno)};
      }
      // Data first: what the program wrote before it exited is still read.
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return Error{"cannot read a pipe: " + ErrnoText(errno)};
        }
        return static_cast<std::size_t>(n);
      }
      if (fds[1].revents != 0) return std::size_t{0};
    }
  }

 private:
  int fd_;
  int drained_fd_;
};

class PosixPipedProcess final : public PipedProcess {
 public:
  PosixPipedProcess(std::pair<Fd, Fd> out, std::pair<Fd, Fd> err, std::pair<Fd, Fd> drained)
      : out_read_(std::move(out.first)),
        out_write_(std::move(out.second)),
        err_read_(std::move(err.first)),
        err_write_(std::move(err.second)),
        drained_read_(std::move(drained.first)),
        drained_write_(std::move(drained.second)),
        output_(out_read_.get(), drained_read_.get()),
        errors_(err_read_.get(), drained_read_.get()) {}

  ~PosixPipedProcess() override { Wait(); }

  InputStream& Output() override { return output_; }
  InputStream& Errors() override { return errors_; }

  Status Start(const std::vector<std::string>& argv, const std::filesystem::path& cwd) override {
    Status started = Spawn(argv, cwd);
    // Only the child may hold the write ends now: the readers see the end of
    // the streams once it exits, or at once if it never ran.
    out_write_.reset();
    err_write_.reset();
    return started;
  }

  void Wait() override {
    if (pid_ <= 0) return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  void EndReadsWhenDrained() override { drained_write_.reset(); }

 private:
  Status Spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    if (argv.empty()) return Error{"no program given"};
    if (pid_ > 0 || out_write_.get() < 0) return Error{"the process was already started"};

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_write_.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write_.get(), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // Only the three standard streams: descriptors the service opened without
    // close-on-exec (sockets among them) must not live on in a tool.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // A signal the service ignores (SIGPIPE) would stay ignored in the tool;
    // a thread's blocked signals would stay blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t to_default;
    sigemptyset(&to_default);
    sigaddset(&to_default, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &to_default);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return Error{"cannot start " + argv[0] + ": " + ErrnoText(error)};
    pid_ = pid;
    return Status::Ok();
  }

  Fd out_read_, out_write_, err_read_, err_write_;
  // Closing the write end tells both readers to end once their pipe is empty.
  Fd drained_read_, drained_write_;
  PipeReader output_, errors_;
  pid_t pid_ = -1;
};

}  // namespace

Result<std::unique_ptr<PipedProcess>> CreatePipedProcess() {
  auto out = MakePipe();
  if (!out.ok()) return Error{out.message()};
  auto err = MakePipe();
  if (!err.ok()) return Error{err.message()};
  auto drained = MakePipe();
  if (!drained.ok()) return Error{drained.message()};
  return std::unique_ptr<PipedProcess>(std::make_unique<PosixPipedProcess>(
      std::move(out.value()), std::move(err.value()), std::move(drained.value())));
}

}  // namespace mervox::platform
