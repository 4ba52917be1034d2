#include "platform/posix/child_descriptors.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mervox::platform::posix {

// Both by system call number, which any C library can make; a kernel
// without them (CLOSE_RANGE_CLOEXEC came in 5.11, pidfd_open in 5.3) refuses,
// and the callers fall back.
bool CloseOnExecFrom(int first) {
  return ::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0;
}

int OpenExitDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace mervox::platform::posix
