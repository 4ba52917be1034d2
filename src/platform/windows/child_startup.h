#pragma once

// The start-up facts of a child process that inherits its three standard
// handles and no other handle of the service (no socket, no other run's
// pipe): a STARTUPINFOEXW with a handle list. Shared by the tool runner and
// the detached starts.

#include <windows.h>

#include <array>
#include <cstddef>
#include <vector>

#include "util/status.h"

namespace mervox::platform::windows {

class ChildStartup {
 public:
  // The child's standard input, output and error (each handle inheritable),
  // and how its window shows (SW_HIDE, SW_SHOWNORMAL).
  ChildStartup(HANDLE input, HANDLE output, HANDLE errors, WORD show_window);
  ~ChildStartup();
  ChildStartup(const ChildStartup&) = delete;
  ChildStartup& operator=(const ChildStartup&) = delete;

  // Builds the handle list; an error when the system refuses. Call once,
  // before get().
  Status Prepare();

  // For CreateProcessW with EXTENDED_STARTUPINFO_PRESENT and handle
  // inheritance on.
  STARTUPINFOW* get() { return &startup_.StartupInfo; }

 private:
  // The list points into these, so they live as long as it does.
  std::array<HANDLE, 3> inherited_{};
  std::size_t inherited_count_ = 0;
  std::vector<unsigned char> list_buffer_;
  bool list_made_ = false;  // the list must be deleted
  STARTUPINFOEXW startup_{};
};

}  // namespace mervox::platform::windows
