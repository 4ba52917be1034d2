#pragma once

#include <memory>

namespace mervox::platform {

// What keeps the service's port names put while it runs: on Linux, the COM
// number each plugged-in board was given (a board keeps its number while it
// stays plugged, pulling one never renumbers the others, and a board with a
// stable identity gets its number back when plugged in again); nothing on
// Windows, whose names are the system's own. One per serial link.
class PortNames {
 public:
  struct State;

  PortNames();
  ~PortNames();
  PortNames(const PortNames&) = delete;
  PortNames& operator=(const PortNames&) = delete;

  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace mervox::platform
