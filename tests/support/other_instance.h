#pragma once

// Whether a service runs on this machine already: it holds the instance
// lock. Tests that start the real program skip then, since the program would
// hand over to it and exit.

#include "app/single_instance.h"
#include "platform/instance_lock.h"

namespace mervox::testing {

inline bool AnotherServiceRuns() {
  return platform::TakeInstanceLock(app::kInstanceLockName).Is(ErrorCode::kBusy);
}

}  // namespace mervox::testing
