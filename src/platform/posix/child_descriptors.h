#pragma once

// What the POSIX process runner leaves to its system: the quick way to keep
// a child from inheriting descriptors, and a descriptor for a child's exit.
// linux/ answers with close_range and pidfd_open; where a system has neither,
// the runner closes descriptors one by one and polls for the exit.

#include <sys/types.h>

namespace mervox::platform::posix {

// In the forked child, so plain system calls only: marks every descriptor
// from `first` up close-on-exec. False where the system cannot.
bool CloseOnExecFrom(int first);

// A descriptor that polls readable once the child `pid` has exited, owned by
// the caller; -1 where the system has none.
int OpenExitDescriptor(pid_t pid);

}  // namespace mervox::platform::posix
