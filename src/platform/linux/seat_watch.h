#pragma once

// The Linux side of the console-session watch: logind's seat0 file, whose
// ACTIVE= names the session on the screen and ACTIVE_UID= its user. The
// file is read directly rather than through sd-login, since sd-login's
// folder is fixed and tests must give one of their own; it is the file
// sd_seat_get_active reads.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/console_session.h"
#include "util/task_group.h"

namespace mervox::platform {

// Who the seat file says is at the screen, for a program of session
// `own_session` (empty when unknown: then the user decides) and user
// `own_uid`. kUnknown when there is no such file or it names nobody.
ScreenOwner ReadSeatOwner(const std::filesystem::path& seat_file, const std::string& own_session, uid_t own_uid);

// Watches `seats_dir`/seat0 (inotify on the folder, which logind renames
// new files into; read again every 2 s as well, for a folder made later).
class SeatFileWatch final : public ConsoleSessionWatch {
 public:
  SeatFileWatch(std::filesystem::path seats_dir, std::string own_session, uid_t own_uid,
                std::function<void(ScreenOwner)> on_change);
  ~SeatFileWatch() override;

 private:
  void Run();
  void WatchFolder();
  ScreenOwner Read() const;

  const std::filesystem::path seats_dir_;
  const std::string own_session_;
  const uid_t own_uid_;
  const std::function<void(ScreenOwner)> on_change_;
  ScreenOwner last_ = ScreenOwner::kUnknown;
  int stop_pipe_[2] = {-1, -1};
  int notify_ = -1;  // inotify
  int watch_ = -1;   // on seats_dir_, while it is there
  TaskGroup thread_;
};

}  // namespace mervox::platform
