#pragma once

#include <memory>
#include <string>

#include "util/status.h"

namespace mervox::platform {

// A lock that exactly one process on the machine holds at a time, released
// when its holder ends (however it ends). It decides which of two programs
// that start at the same moment serves.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Takes the lock called `name` (a plain name: letters, digits, '.', '-').
// kBusy when another process holds it; another error when the system cannot
// give one at all.
Result<std::unique_ptr<InstanceLock>> TakeInstanceLock(const std::string& name);

}  // namespace mervox::platform
