#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

namespace mervox::platform::posix {

// What a tool leaves behind. A tool may start processes that leave its
// process group (setsid, a daemon): killing the group misses them. Each run
// marks its processes with an environment entry that they inherit, and the
// service is made their reaper (Linux: PR_SET_CHILD_SUBREAPER), so that
// orphans stay its descendants and their exit is collected here instead of
// by init. Ending a run then ends every descendant that carries its mark.
// How to find them is the system's: linux/ reads /proc.

// Makes the service the reaper of its orphaned descendants; once per process.
void AdoptOrphans();

// A new environment entry ("NAME=VALUE") that marks one run's processes.
std::string NewRunMark();

// Held while a tool's process is forked and registered, and while orphans are
// reaped, so that a tool's own exit status is never taken by the sweep.
std::mutex& ChildrenMutex();
// With ChildrenMutex held: the direct children whose exit their owner waits for.
void KeepChildLocked(pid_t pid);
void ForgetChild(pid_t pid);

// Kills every descendant of the service that carries `mark`, and collects
// those that were its own children. Returns once none is left, or after
// about a second.
void EndMarked(const std::string& mark);

}  // namespace mervox::platform::posix
