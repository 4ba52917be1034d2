#pragma once

#include <memory>
#include <string>

#include "util/status.h"

namespace mervox::platform {

// A lock that exactly one process of this user's desktop session holds at
// a time, released when its holder ends (however it ends). It decides which
// of two programs that start in one session at the same moment serves;
// another user, or another session, has a lock of its own.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Takes the lock called `name` (a plain name: letters, digits, '.', '-').
// kBusy when another process of this session holds it; another error when
// the system cannot give one at all, or what stands at the lock's place is
// not this user's own lock (another user's file, a pipe, a link). Never
// waits.
Result<std::unique_ptr<InstanceLock>> TakeInstanceLock(const std::string& name);

}  // namespace mervox::platform
