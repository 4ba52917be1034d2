#pragma once

// A pseudo-terminal stands in for a board: the service opens the slave side
// as its serial port, the test plays the device on the master side.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace mervox::testing {

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("cannot make a pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    slave_path_ = name;
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~Pty() { Hangup(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  // The device's side, for its line settings.
  int master() const { return master_; }

  // The device sends `bytes`.
  void Send(std::string_view bytes) {
    if (!SendBefore(bytes, std::chrono::steady_clock::time_point::max())) {
      throw std::runtime_error("device write failed");
    }
  }

  // As Send, but gives up at `deadline` (a reader held back for good) or at
  // a failed write: whether everything went.
  bool SendBefore(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 10);
      }
    }
    return true;
  }

  // What the service wrote to the device: reads until `want` bytes have come
  // or `timeout` passed.
  std::string Receive(std::size_t want, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      ::poll(&p, 1, 10);
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      } else {
        // No slave open (EIO) or nothing yet: look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return got;
  }

  // Everything the service wrote within `quiet` of silence.
  std::string Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    std::string got;
    for (;;) {
      std::string more = Receive(1, quiet);
      if (more.empty()) return got;
      got += more;
    }
  }

  // The device vanishes: the slave side hangs up.
  void Hangup() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

}  // namespace mervox::testing
