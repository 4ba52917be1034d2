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

// What the tray and the report say while another session is at the screen.
inline constexpr char kYieldedText[] = "another user's session holds the service";

// Whether the service listens, and when it does not, why and who holds the
// port.
struct ListeningState {
  bool listening = false;
  // Not listening because another session is active on the console: its
  // own instance serves (see ListenKeeper::StandAside).
  bool yielded = false;
  std::string address;  // "127.0.0.1:20190"
  std::string holder;   // the program that holds the port, where the system tells
  std::string error;    // the last failure's text
  std::chrono::system_clock::time_point since;
};

// Binds the listener and, when that fails, may try again every period until
// it binds: another program may hold the port for a while (an old copy of
// the service ending, a tool, another user's instance). Each change of
// state is reported once to `on_change`, from the thread that saw it. The
// retry thread belongs to this object and ends with it.
class ListenKeeper {
 public:
  struct Hooks {
    std::function<Status()> listen;          // one attempt to bind
    std::function<void()> unlisten;          // gives the address up (StandAside)
    std::function<std::string()> holder;     // who holds the port now
    std::function<void(const ListeningState&)> on_change;
  };

  // How long after Resume the attempts come quickly: the instance of the
  // session that was active lets go of the port within that time.
  static constexpr std::chrono::seconds kHandOverWindow{5};
  static constexpr std::chrono::milliseconds kHandOverPeriod{200};

  ListenKeeper(std::string address, Hooks hooks);
  ~ListenKeeper();
  ListenKeeper(const ListenKeeper&) = delete;
  ListenKeeper& operator=(const ListenKeeper&) = delete;

  // Between attempts; set before Start.
  void set_period(std::chrono::milliseconds period) { period_ = period; }
  // The first attempt, on the calling thread; its result. With `retry`, a
  // failure starts the retries. While yielded, nothing is bound: Resume
  // makes the attempt.
  Status Start(bool retry);
  // Another session is at the screen: stop listening (the hook gives the
  // address up) and make no attempt until Resume.
  void StandAside();
  // This session may serve again: bind now, and try again quickly for a
  // few seconds, then every period, until bound.
  void Resume();
  // Ends the retries (waits for an attempt under way).
  void Stop();

  ListeningState State() const;

 private:
  Status Attempt(unsigned epoch);
  void Retry(unsigned epoch, bool attempt_first);
  void StartRetries(bool attempt_first);

  std::chrono::milliseconds period_{3000};
  Hooks hooks_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool started_ = false;
  bool retry_ = false;
  // Changes at each StandAside and Resume; an attempt or a retry loop of an
  // older epoch ends without effect.
  unsigned epoch_ = 0;
  std::chrono::steady_clock::time_point resumed_;
  ListeningState state_;
  std::mutex attempt_mutex_;  // one attempt or stand-aside at a time
  TaskGroup retry_group_;     // the retries, one task at a time
};

}  // namespace mervox::app
