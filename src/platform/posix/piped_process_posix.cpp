#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/piped_process.h"
#include "platform/posix/child_descriptors.h"
#include "platform/posix/tool_leftovers.h"
#include "platform/system_error.h"

extern char** environ;

namespace mervox::platform {
namespace {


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
  if (moved < 0) return ErrnoError("cannot open a pipe", errno);
  return Fd(moved);
}

// Both ends close on exec, so that programs started at the same time by other
// threads never inherit them and keep them open.
Result<std::pair<Fd, Fd>> MakePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return ErrnoError("cannot open a pipe", errno);
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  auto r = AboveStandardStreams(read_end.release());
  if (!r.ok()) return r.error();
  auto w = AboveStandardStreams(write_end.release());
  if (!w.ok()) return w.error();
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
        return ErrnoError("cannot read a pipe", errno);
      }
      // Data first: what the program wrote before it exited is still read.
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return ErrnoError("cannot read a pipe", errno);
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

// The forked child: plain system calls only, then the program. Never returns.
[[noreturn]] void RunChild(char* const* args, char* const* env, const char* dir, const rlimit* memory, int out, int err,
                           int report) {
  auto fail = [report] {
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report, &error, sizeof error);
    ::_exit(127);
  };
  // A group of its own, so that the tool and everything it starts can be
  // ended together; and the memory limit, which they all inherit.
  if (::setpgid(0, 0) != 0) fail();
  if (memory && ::setrlimit(RLIMIT_AS, memory) != 0) fail();
  // A signal the service ignores (SIGPIPE) would stay ignored in the tool;
  // a thread's blocked signals would stay blocked.
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  if (::sigaction(SIGPIPE, &default_action, nullptr) != 0) fail();

  // The pipe ends are above 2, so these never overwrite each other.
  if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) fail();
  const int null = ::open("/dev/null", O_RDONLY);
  if (null < 0) fail();
  if (null != STDIN_FILENO && (::dup2(null, STDIN_FILENO) < 0 || ::close(null) != 0)) fail();
  if (::chdir(dir) != 0) fail();
  // Only the three standard streams: descriptors the service opened without
  // close-on-exec (sockets among them) must not live on in a tool. The report
  // pipe closes on exec like the rest.
  if (!posix::CloseOnExecFrom(STDERR_FILENO + 1)) {
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (int fd = STDERR_FILENO + 1; fd < (most > 0 ? most : 1024); ++fd) {
      if (fd != report) ::close(fd);
    }
  }
  ::execve(args[0], args, env);
  fail();
  ::_exit(127);
}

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

  Status Start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const ProcessLimits& limits) override {
    Status started = Spawn(argv, cwd, limits);
    // Only the child may hold the write ends now: the readers see the end of
    // the streams once it exits, or at once if it never ran.
    out_write_.reset();
    err_write_.reset();
    return started;
  }

  void Wait() override {
    const pid_t pid = Started();
    if (pid <= 0) return;
    // Waits without reaping, so that Terminate never signals a group whose
    // number the system may already have given to someone else.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    Reap();
  }

  bool WaitFor(std::chrono::milliseconds timeout) override {
    const pid_t pid = Started();
    if (pid <= 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (HasExited(pid)) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (pidfd_.get() >= 0) {
        pollfd fd{pidfd_.get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
      }
    }
  }

  void Terminate() override {
    {
      std::lock_guard lock(pid_mutex_);
      if (pid_ <= 0) return;
      if (!reaped_) {
        // The tool leads its own group: this reaches whatever it started too.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
      }
    }
    // And what left the group.
    posix::EndMarked(mark_);
  }

  void EndLeftovers() override {
    if (!mark_.empty()) posix::EndMarked(mark_);
  }

  void EndReadsWhenDrained() override { drained_write_.reset(); }

 private:
  pid_t Started() {
    std::lock_guard lock(pid_mutex_);
    return reaped_ ? -1 : pid_;
  }

  static bool HasExited(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) return errno != EINTR;
    return info.si_pid == pid;
  }

  void Reap() {
    std::lock_guard lock(pid_mutex_);
    if (pid_ <= 0 || reaped_) return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    posix::ForgetChild(pid_);
    pidfd_.reset();
  }

  // This process's environment with `mark` in place of any mark it holds:
  // every process the tool starts inherits it, so what is left of the run
  // can be found by it. The entries point into `mark` and the environment.
  static std::vector<char*> MarkedEnvironment(std::string& mark) {
    const std::string_view name = std::string_view(mark).substr(0, mark.find('=') + 1);
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with(name)) env.push_back(*entry);
    }
    env.push_back(mark.data());
    env.push_back(nullptr);
    return env;
  }

  // What the child reported on `report` before its exec: 0 when the program
  // runs (the pipe closed on exec), else the error number of the failed start.
  static int ExecError(int report) {
    int child_error = 0;
    ssize_t got;
    while ((got = ::read(report, &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    return got > 0 ? child_error : 0;
  }

  Status Spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd, const ProcessLimits& limits) {
    if (argv.empty()) return Error{ErrorCode::kInvalidArgument, "no program given"};
    if (pid_ > 0 || out_write_.get() < 0) return Error{ErrorCode::kInvalidArgument, "the process was already started"};

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The start is reported back on this pipe: nothing when the program runs
    // (it closes on exec), the error number when it does not.
    auto report = MakePipe();
    if (!report.ok()) return report.error();
    Fd report_read = std::move(report->first);
    Fd report_write = std::move(report->second);

    // Everything the child needs is made before the fork: in a threaded
    // program the child may only make plain system calls until it execs.
    const char* const dir = cwd.c_str();
    const rlimit memory{static_cast<rlim_t>(limits.memory_bytes), static_cast<rlim_t>(limits.memory_bytes)};
    const int out = out_write_.get();
    const int err = err_write_.get();
    const int report_fd = report_write.get();

    posix::AdoptOrphans();
    mark_ = posix::NewRunMark();
    std::vector<char*> env = MarkedEnvironment(mark_);

    // fork rather than posix_spawn: the memory limit must be in force before
    // the program runs, and posix_spawn has no place for it. The sweep of
    // orphans must not collect this child's exit: it is registered first.
    pid_t pid;
    {
      std::lock_guard children(posix::ChildrenMutex());
      pid = ::fork();
      if (pid == 0) {
        RunChild(args.data(), env.data(), dir, limits.memory_bytes != 0 ? &memory : nullptr, out, err, report_fd);
      }
      if (pid > 0) posix::KeepChildLocked(pid);
    }
    if (pid < 0) return ErrnoError("cannot start " + argv[0], errno);

    report_write.reset();
    if (const int child_error = ExecError(report_read.get()); child_error != 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      posix::ForgetChild(pid);
      return ErrnoError("cannot start " + argv[0], child_error);
    }
    {
      std::lock_guard lock(pid_mutex_);
      pid_ = pid;
    }
    // Lets WaitFor sleep until the exit; without it (old kernels) it polls.
    pidfd_.reset(posix::OpenExitDescriptor(pid));
    return Status::Ok();
  }

  Fd out_read_, out_write_, err_read_, err_write_;
  // Closing the write end tells both readers to end once their pipe is empty.
  Fd drained_read_, drained_write_;
  PipeReader output_, errors_;
  Fd pidfd_;
  std::string mark_;  // this run's environment entry
  std::mutex pid_mutex_;  // Terminate may come from another thread
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace

Result<std::unique_ptr<PipedProcess>> CreatePipedProcess() {
  auto out = MakePipe();
  if (!out.ok()) return out.error();
  auto err = MakePipe();
  if (!err.ok()) return err.error();
  auto drained = MakePipe();
  if (!drained.ok()) return drained.error();
  return std::unique_ptr<PipedProcess>(std::make_unique<PosixPipedProcess>(
      std::move(out.value()), std::move(err.value()), std::move(drained.value())));
}

}  // namespace mervox::platform
