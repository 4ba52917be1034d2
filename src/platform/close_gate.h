#pragma once

#include <condition_variable>
#include <mutex>

namespace mervox::platform {

// Lets readers and writers use an OS handle from several threads while one
// Close releases it: Close wakes whoever waits inside, waits until every user
// has left, and only then releases the handle, so no thread ever touches a
// closed (or reused) handle. Shared by the serial port implementations.
class CloseGate {
 public:
  // Marks a reader or writer as inside the handle for its lifetime; false
  // once Close has begun.
  class Use {
   public:
    explicit Use(CloseGate& gate) : gate_(gate) {
      std::lock_guard lock(gate_.mutex_);
      entered_ = !gate_.closing_;
      if (entered_) ++gate_.users_;
    }
    ~Use() {
      if (!entered_) return;
      std::lock_guard lock(gate_.mutex_);
      if (--gate_.users_ == 0) gate_.idle_.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return entered_; }

   private:
    CloseGate& gate_;
    bool entered_ = false;
  };

  // The first caller runs `wake` (ends the users' waits), waits for the users
  // to leave and runs `release`; a later caller returns only once the handle
  // is really released.
  template <class Wake, class Release>
  void Close(Wake&& wake, Release&& release) {
    std::unique_lock lock(mutex_);
    if (!closing_) {
      closing_ = true;
      wake();
      idle_.wait(lock, [&] { return users_ == 0; });
      release();
      closed_ = true;
      idle_.notify_all();
    } else {
      idle_.wait(lock, [&] { return closed_; });
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int users_ = 0;
  bool closing_ = false;
  bool closed_ = false;
};

}  // namespace mervox::platform
