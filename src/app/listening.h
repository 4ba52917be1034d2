#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "util/status.h"
#include "util/task_group.h"

namespace mervox::app {

// Whether the service listens, and when it does not, why and who holds the
// port.
struct ListeningState {
  bool listening = false;
  std::string address;  // "127.0.0.1:20190"
  std::string holder;   // the program that holds the port, where the system tells
  std::string error;    // the last failure's text
  std::chrono::system_clock::time_point since;
};

// Binds the listener and, when that fails, may try again every period until
// it binds: another program may hold the port for a while (an old copy of
// the service ending, a tool). Each change of state is reported once to
// `on_change`, from the thread that saw it. The retry thread belongs to this
// object and ends with it.
class ListenKeeper {
 public:
  struct Hooks {
    std::function<Status()> listen;          // one attempt to bind
    std::function<std::string()> holder;     // who holds the port now
    std::function<void(const ListeningState&)> on_change;
  };

  ListenKeeper(std::string address, Hooks hooks);
  ~ListenKeeper();
  ListenKeeper(const ListenKeeper&) = delete;
  ListenKeeper& operator=(const ListenKeeper&) = delete;

  // Between attempts; set before Start.
  void set_period(std::chrono::milliseconds period) { period_ = period; }
  // The first attempt, on the calling thread; its result. With `retry`, a
  // failure starts the retries.
  Status Start(bool retry);
  // Ends the retries (waits for an attempt under way).
  void Stop();

  ListeningState State() const;

 private:
  Status Attempt();
  void Retry();

  std::chrono::milliseconds period_{3000};
  Hooks hooks_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  ListeningState state_;
  TaskGroup retry_;  // the retries, one task
};

}  // namespace mervox::app
