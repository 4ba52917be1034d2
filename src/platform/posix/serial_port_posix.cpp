#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include "platform/close_gate.h"
#include "platform/system_error.h"
#include "platform/port_name.h"
#include "platform/posix/port_devices.h"
#include "platform/posix/serial_line_settings.h"
#include "platform/serial_access.h"
#include "platform/serial_port.h"
#include "platform/tool_paths.h"

namespace mervox::platform {

namespace {

Error SystemError(std::string what) { return ErrnoError(what, errno); }

// Closes a descriptor on every early way out of the open.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A port that another program holds, named with the program where the
// system tells.
Error BusyError(const std::string& label, const std::filesystem::path& device) {
  std::string holders = posix::DeviceHolders(device);
  return Error{ErrorCode::kBusy, "cannot open " + label + ": port in use by " +
                                     (holders.empty() ? std::string("another program") : holders)};
}

// Writes never block in the kernel: they wait in poll() on the device and on
// a wake-up pipe, which Close() makes readable. Close() then waits until
// every writer has left before it closes the descriptor, so no thread ever
// polls or writes a closed (or reused) number. Reads wait in the strand's
// reactor; the reactor's hold on the descriptor counts as one more user, let
// go of on the strand.
class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort(int fd, int wake_read, int wake_write) : fd_(fd), wake_read_(wake_read), wake_write_(wake_write) {}

  ~PosixSerialPort() override { Close(); }

  void AsyncRead(const ReadStrand& strand, char* buffer, std::size_t size, ReadDone done) override {
    {
      std::lock_guard lock(async_mutex_);
      if (!reactor_ && !closing_) {
        reactor_use_.emplace(gate_);
        if (*reactor_use_) {
          reactor_strand_ = strand;
          reactor_.emplace(strand, fd_);
        } else {
          reactor_use_.reset();
        }
      }
    }
    if (!reactor_) {
      boost::asio::post(strand, [done = std::move(done)] { done(Error{ErrorCode::kClosed, "port closed"}); });
      return;
    }
    reactor_->async_read_some(boost::asio::buffer(buffer, size),
                              [done = std::move(done)](const boost::system::error_code& error, std::size_t n) {
                                done(ReadOutcome(error, n));
                              });
  }

  Status Write(std::string_view bytes) override {
    std::lock_guard writing(write_mutex_);
    Use use(gate_);
    if (!use) return Error{ErrorCode::kClosed, "port closed"};
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        short revents = 0;
        // The limit counts from the last byte the device took.
        Status waited = WaitFor(POLLOUT, static_cast<int>(kSerialWriteStallLimit.count()), &revents);
        if (!waited.ok()) return waited;
        if (revents == 0) return StalledWriteError();
        if (!(revents & POLLOUT) && (revents & (POLLHUP | POLLERR))) return Error{ErrorCode::kDeviceLost, "device disconnected"};
        continue;
      }
      return SystemError("write failed");
    }
    return Status::Ok();
  }

  void Close() override {
    // The first Close lets go of the reactor; a later one waits in the gate.
    std::optional<ReadStrand> strand;
    {
      std::lock_guard lock(async_mutex_);
      // Taken, not copied: a closed port holds nothing of the reader's
      // executor, which may then go before the port does.
      if (!closing_) strand = std::exchange(reactor_strand_, std::nullopt);
      closing_ = true;
    }
    // At once when the caller is on the strand, else queued on it.
    if (strand) boost::asio::dispatch(*strand, [this] { ReleaseReactor(); });
    gate_.Close(
        [&] {
          const char wake = 1;
          // The pipe is never drained, so one byte keeps it readable for good.
          [[maybe_unused]] ssize_t ignored = ::write(wake_write_, &wake, 1);
        },
        [&] {
          ::close(fd_);  // also drops the exclusive lock
          ::close(wake_read_);
          ::close(wake_write_);
        });
  }

 private:
  using Use = CloseGate::Use;

  static Result<std::size_t> ReadOutcome(const boost::system::error_code& error, std::size_t n) {
    if (!error) return n;
    if (error == boost::asio::error::operation_aborted || error == boost::asio::error::bad_descriptor) {
      return Error{ErrorCode::kClosed, "port closed"};
    }
    // A hung-up terminal reads as end of file, a pulled USB board as EIO.
    if (error == boost::asio::error::eof || error.value() == EIO) {
      return Error{ErrorCode::kDeviceLost, "device disconnected"};
    }
    return Error{ErrorCode::kIoError, "read failed: " + error.message()};
  }

  // On the reader's strand: the reactor forgets the descriptor (a pending
  // read ends as aborted) without closing it; Close does that.
  void ReleaseReactor() {
    if (!reactor_) return;
    reactor_->release();
    reactor_.reset();
    reactor_use_.reset();
  }

  // Waits for `events` on the device, or until Close() is called (an error).
  // `revents` is 0 when the time-out passed first.
  Status WaitFor(short events, int timeout_ms, short* revents) {
    for (;;) {
      pollfd fds[2] = {{fd_, events, 0}, {wake_read_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return SystemError("wait on port failed");
      }
      if (fds[1].revents != 0) return Error{ErrorCode::kClosed, "port closed"};
      if (fds[0].revents & POLLNVAL) return Error{ErrorCode::kClosed, "port closed"};
      *revents = fds[0].revents;
      return Status::Ok();
    }
  }

  const int fd_;
  const int wake_read_;
  const int wake_write_;

  std::mutex write_mutex_;

  CloseGate gate_;

  // The asynchronous reader: set up by the first AsyncRead, used and let go
  // of only on its strand. The mutex orders its set-up against Close.
  std::mutex async_mutex_;
  bool closing_ = false;
  std::optional<ReadStrand> reactor_strand_;
  std::optional<Use> reactor_use_;
  std::optional<boost::asio::posix::stream_descriptor> reactor_;
};

// Names the device itself, not the link to it, and the fix.
Error NoAccessError(const std::string& label, const std::filesystem::path& device) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(device, ec);
  return Error{ErrorCode::kAccessDenied, "cannot open " + label + ": no permission for " + (ec ? device : real).string() + "; " +
               std::string(kSerialAccessFix)};
}

// The device a page's port name stands for, checked before anything opens it:
// a plain name is looked up in ports/, where the user or an administrator put
// links that are trusted as they are, and else names a plugged-in USB serial
// board (COM3 up); an absolute path must be a real serial
// device (not the service's terminal, a console or a pseudo-terminal).
Result<std::filesystem::path> DevicePath(const std::filesystem::path& workdir, std::string_view name,
                                         PortNames* names) {
  switch (ClassifyPortName(name)) {
    case PortNameForm::kPlain:
      return posix::PortDevice(workdir / kSerialPortsDir, name, names);
    case PortNameForm::kAbsolute: {
      const std::filesystem::path device(name);
      if (Status s = CheckRealSerialDevice(device); !s.ok()) return s.error();
      return device;
    }
    case PortNameForm::kRefused:
      break;
  }
  return Error{ErrorCode::kInvalidArgument, "invalid port name"};
}

}  // namespace

Result<std::unique_ptr<SerialPort>> OpenSerialPort(const std::filesystem::path& workdir,
                                                   std::string_view name, unsigned baud, PortNames* names) {
  const std::string label(name);
  if (baud == 0) return Error{ErrorCode::kInvalidArgument, "cannot open " + label + ": invalid baud rate 0"};
  Result<std::filesystem::path> found = DevicePath(workdir, name, names);
  if (!found) return WithContext("cannot open " + label, found);
  const std::filesystem::path& device = *found;

  // Only character devices: a page must not make the service open a file or
  // a pipe (a FIFO would even wait for a writer).
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) return SystemError("cannot open " + label);
  if (!S_ISCHR(info.st_mode)) return Error{ErrorCode::kInvalidArgument, "cannot open " + label + ": not a serial device"};

  // Never as our controlling terminal; and what was opened must be the
  // device that was checked, even if a link changed in between.
  FdGuard fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 && errno == EACCES) return NoAccessError(label, device);
  if (fd.get() < 0 && errno == EBUSY) return BusyError(label, device);  // claimed (TIOCEXCL) elsewhere
  if (fd.get() < 0 && (errno == ENOENT || errno == ENODEV || errno == ENXIO)) {
    return Error{ErrorCode::kNotFound, "cannot open " + label + ": the device is gone"};
  }
  if (fd.get() < 0) return SystemError("cannot open " + label);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != info.st_rdev) {
    return Error{ErrorCode::kInvalidArgument, "cannot open " + label + ": not a serial device"};
  }
  // The lock comes before any setting, so that a port in use elsewhere is
  // left exactly as its owner has it.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return BusyError(label, device);
    return SystemError("cannot lock " + label);
  }
  if (!::isatty(fd.get())) return Error{ErrorCode::kInvalidArgument, "cannot open " + label + ": not a serial device"};
  // Keeps other users out where flock is not honoured; root ignores it.
  if (::ioctl(fd.get(), TIOCEXCL) != 0) return SystemError("cannot claim " + label);
  if (Status s = posix::ApplyLineSettings(fd.get(), baud); !s.ok()) return WithContext(label, s);
  if (Status s = posix::SetModemLines(fd.get()); !s.ok()) return WithContext(label, s);

  int wake[2];
  if (::pipe(wake) != 0) return SystemError("cannot open " + label);
  for (int end : wake) {
    ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(end, F_SETFL, O_NONBLOCK);
  }
  return std::unique_ptr<SerialPort>(std::make_unique<PosixSerialPort>(fd.release(), wake[0], wake[1]));
}

std::string SerialDeviceName(const std::filesystem::path& workdir, std::string_view name, PortNames* names) {
  if (name.empty() || name.front() == '/') return std::string(name);
  // The device that opening the name would reach. A link in ports/ (or a
  // name that reaches nothing) stays relative to the tool's working folder,
  // so that the tool reads it as a path and nothing else.
  const std::filesystem::path relative = std::filesystem::path(kSerialPortsDir) / std::filesystem::path(name);
  const std::filesystem::path device = posix::PortDevice(workdir / kSerialPortsDir, name, names);
  return device == workdir / relative ? relative.string() : device.string();
}

}  // namespace mervox::platform
