#include "platform/linux/seat_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace mervox::platform {

namespace {
constexpr int kRereadMs = 2000;
constexpr char kSeat[] = "seat0";
}  // namespace

ScreenOwner ReadSeatOwner(const std::filesystem::path& seat_file, const std::string& own_session, uid_t own_uid) {
  std::ifstream in(seat_file);
  if (!in) return ScreenOwner::kUnknown;
  std::string active;
  std::optional<std::string> active_uid;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ACTIVE=", 0) == 0) active = line.substr(7);
    if (line.rfind("ACTIVE_UID=", 0) == 0) active_uid = line.substr(11);
  }
  if (active.empty()) return ScreenOwner::kUnknown;
  if (!own_session.empty()) return active == own_session ? ScreenOwner::kThisSession : ScreenOwner::kOtherSession;
  if (!active_uid) return ScreenOwner::kUnknown;
  return *active_uid == std::to_string(own_uid) ? ScreenOwner::kThisSession : ScreenOwner::kOtherSession;
}

SeatFileWatch::SeatFileWatch(std::filesystem::path seats_dir, std::string own_session, uid_t own_uid,
                             std::function<void(ScreenOwner)> on_change)
    : seats_dir_(std::move(seats_dir)),
      own_session_(std::move(own_session)),
      own_uid_(own_uid),
      on_change_(std::move(on_change)) {
  // Watched before the first read, so that no switch falls between them.
  notify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  WatchFolder();
  last_ = Read();
  on_change_(last_);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;  // no watching: the first state stays
  (void)thread_.Start([this] { Run(); });
}

SeatFileWatch::~SeatFileWatch() {
  if (stop_pipe_[1] >= 0) {
    const char stop = 0;
    (void)::write(stop_pipe_[1], &stop, 1);
  }
  thread_.JoinAll();
  for (int fd : {stop_pipe_[0], stop_pipe_[1], notify_}) {
    if (fd >= 0) ::close(fd);
  }
}

ScreenOwner SeatFileWatch::Read() const { return ReadSeatOwner(seats_dir_ / kSeat, own_session_, own_uid_); }

void SeatFileWatch::WatchFolder() {
  if (notify_ < 0 || watch_ >= 0) return;
  watch_ = ::inotify_add_watch(notify_, seats_dir_.c_str(),
                               IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF);
}

void SeatFileWatch::Run() {
  while (true) {
    pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {notify_, POLLIN, 0}};
    const int ready = ::poll(fds, notify_ >= 0 ? 2 : 1, kRereadMs);
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return;
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      alignas(inotify_event) char events[4096];
      while (::read(notify_, events, sizeof events) > 0) {
      }
    }
    // The folder went (logind restarted): watch the new one when it comes.
    std::error_code ec;
    if (!std::filesystem::exists(seats_dir_, ec)) {
      if (watch_ >= 0) ::inotify_rm_watch(notify_, watch_);
      watch_ = -1;
    }
    WatchFolder();
    const ScreenOwner now = Read();
    if (now != last_) {
      last_ = now;
      on_change_(now);
    }
  }
}

std::unique_ptr<ConsoleSessionWatch> WatchConsoleSession(std::function<void(ScreenOwner)> on_change, Console&) {
  const char* session = std::getenv("XDG_SESSION_ID");
  return std::make_unique<SeatFileWatch>("/run/systemd/seats", session != nullptr ? session : "", ::geteuid(),
                                         std::move(on_change));
}

}  // namespace mervox::platform
