#pragma once

#include <functional>
#include <memory>

#include "util/console.h"

namespace mervox::platform {

// Whose session the screen (the console, seat0) shows.
enum class ScreenOwner {
  kThisSession,   // this program's session is the active one
  kOtherSession,  // another session is active; its own instance serves
  kUnknown,       // no session manager says (no logind, a bare X session)
};

// Follows which session is active on the console. Made on the main thread
// (on Windows its window lives there); `on_change` hears the first state
// before Watch returns and then each change, from a thread of the watch's.
// Watching ends when the object goes.
class ConsoleSessionWatch {
 public:
  virtual ~ConsoleSessionWatch() = default;
};

std::unique_ptr<ConsoleSessionWatch> WatchConsoleSession(std::function<void(ScreenOwner)> on_change,
                                                         Console& console);

}  // namespace mervox::platform
