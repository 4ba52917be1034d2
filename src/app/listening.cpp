#include "app/listening.h"

namespace mervox::app {

ListenKeeper::ListenKeeper(std::string address, Hooks hooks) : hooks_(std::move(hooks)) {
  state_.address = std::move(address);
}

ListenKeeper::~ListenKeeper() { Stop(); }

Status ListenKeeper::Start(bool retry) {
  unsigned epoch = 0;
  ListeningState yielded;
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    retry_ = retry;
    epoch = epoch_;
    yielded = state_;
  }
  if (yielded.yielded) {
    if (hooks_.on_change) hooks_.on_change(yielded);
    return Error{ErrorCode::kBusy, kYieldedText};
  }
  Status bound = Attempt(epoch);
  if (!bound.ok() && retry) StartRetries(/*attempt_first=*/false);
  return bound;
}

void ListenKeeper::StandAside() {
  ListeningState changed;
  bool report = false;
  {
    std::lock_guard attempt(attempt_mutex_);
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || state_.yielded) return;
      ++epoch_;
      state_.yielded = true;
      state_.listening = false;
      state_.holder.clear();
      state_.error = kYieldedText;
      state_.since = std::chrono::system_clock::now();
      changed = state_;
      report = started_;
    }
    wake_.notify_all();
    if (hooks_.unlisten) hooks_.unlisten();
  }
  if (report && hooks_.on_change) hooks_.on_change(changed);
}

void ListenKeeper::Resume() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !state_.yielded) return;
    ++epoch_;
    state_.yielded = false;
    resumed_ = std::chrono::steady_clock::now();
    if (!started_) return;  // Start makes the first attempt
  }
  wake_.notify_all();
  StartRetries(/*attempt_first=*/true);
}

void ListenKeeper::StartRetries(bool attempt_first) {
  unsigned epoch = 0;
  {
    std::lock_guard lock(mutex_);
    epoch = epoch_;
  }
  if (Status started = retry_group_.Start([this, epoch, attempt_first] { Retry(epoch, attempt_first); });
      !started.ok()) {
    std::lock_guard lock(mutex_);
    state_.error += "; cannot try again: " + started.message();
  }
}

void ListenKeeper::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  retry_group_.JoinAll();
}

ListeningState ListenKeeper::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Status ListenKeeper::Attempt(unsigned epoch) {
  ListeningState changed;
  bool report = false;
  Status bound;
  {
    std::lock_guard attempt(attempt_mutex_);
    {
      std::lock_guard lock(mutex_);
      if (epoch != epoch_ || stopping_) return Error{ErrorCode::kCancelled, "the listener's state changed"};
    }
    bound = hooks_.listen();
    // Asked outside the lock: it reads the system's tables.
    const std::string holder = bound.ok() ? std::string() : hooks_.holder();
    std::lock_guard lock(mutex_);
    const bool first = state_.since == std::chrono::system_clock::time_point();
    if (bound.ok() != state_.listening || first || (!bound.ok() && holder != state_.holder) ||
        state_.error == kYieldedText) {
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

void ListenKeeper::Retry(unsigned epoch, bool attempt_first) {
  std::unique_lock lock(mutex_);
  bool attempt_now = attempt_first;
  while (!stopping_ && epoch == epoch_) {
    if (!attempt_now) {
      const bool quick = std::chrono::steady_clock::now() - resumed_ < kHandOverWindow;
      const auto wait = quick ? std::min<std::chrono::milliseconds>(kHandOverPeriod, period_) : period_;
      if (wake_.wait_for(lock, wait, [&] { return stopping_ || epoch != epoch_; })) return;
    }
    attempt_now = false;
    lock.unlock();
    const Status bound = Attempt(epoch);
    lock.lock();
    if (bound.ok() || !retry_) return;
  }
}

}  // namespace mervox::app
