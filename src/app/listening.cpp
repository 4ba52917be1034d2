#include "app/listening.h"

namespace mervox::app {

ListenKeeper::ListenKeeper(std::string address, Hooks hooks) : hooks_(std::move(hooks)) {
  state_.address = std::move(address);
}

ListenKeeper::~ListenKeeper() { Stop(); }

Status ListenKeeper::Start(bool retry) {
  Status bound = Attempt();
  if (!bound.ok() && retry) {
    if (Status started = retry_.Start([this] { Retry(); }); !started.ok()) {
      std::lock_guard lock(mutex_);
      state_.error += "; cannot try again: " + started.message();
    }
  }
  return bound;
}

void ListenKeeper::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  retry_.JoinAll();
}

ListeningState ListenKeeper::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Status ListenKeeper::Attempt() {
  const Status bound = hooks_.listen();
  // Asked outside the lock: it reads the system's tables.
  const std::string holder = bound.ok() ? std::string() : hooks_.holder();
  ListeningState changed;
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    const bool first = state_.since == std::chrono::system_clock::time_point();
    if (bound.ok() != state_.listening || first || (!bound.ok() && holder != state_.holder)) {
      state_.listening = bound.ok();
      state_.since = std::chrono::system_clock::now();
      report = true;
    }
    state_.holder = holder;
    state_.error = bound.message();
    changed = state_;
  }
  if (report && hooks_.on_change) hooks_.on_change(changed);
  return bound;
}

void ListenKeeper::Retry() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (wake_.wait_for(lock, period_, [this] { return stopping_; })) return;
    lock.unlock();
    const bool bound = Attempt().ok();
    lock.lock();
    if (bound) return;
  }
}

}  // namespace mervox::app
