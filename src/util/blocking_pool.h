#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "util/task_group.h"

namespace mervox {

// A few threads for work that waits on something slow (a device, a tool, the
// robot, a program start), so that such waits never hold an I/O thread and
// their number stays bounded whatever the number of requests. Work beyond
// the threads waits its turn. The threads are the task group's.
class BlockingPool {
 public:
  explicit BlockingPool(unsigned threads, TaskGroup::FaultReport on_fault = {})
      : threads_(threads), on_fault_(on_fault), group_(std::move(on_fault)) {}
  ~BlockingPool() { Join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // An exception that escapes `work` ends that piece of work only, and goes
  // to the fault report. After Join, work is dropped: what it would use may
  // already be gone (a request read to its end while the service stops).
  void Post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(work));
    if (draining_ >= threads_) return;
    ++draining_;
    Status started = group_.Start([this] { Drain(); });
    if (!started.ok()) {
      // The work stays queued for the next thread that starts.
      --draining_;
      if (on_fault_) on_fault_(started.message());
    }
  }

  // Runs what is queued to its end, then ends the threads; takes no more work.
  void Join() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    group_.JoinAll();
  }

 private:
  void Drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          --draining_;
          return;
        }
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        work();
      } catch (const std::exception& e) {
        if (on_fault_) on_fault_(e.what());
      } catch (...) {
        if (on_fault_) on_fault_("unknown exception");
      }
    }
  }

  const std::size_t threads_;
  const TaskGroup::FaultReport on_fault_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::size_t draining_ = 0;  // threads taking work off the queue
  bool closed_ = false;       // joined: no more work
  // Unlimited: `draining_` bounds the threads, and a drainer that has just
  // finished may not have left the group yet. Last: its threads end first.
  TaskGroup group_;
};

}  // namespace mervox
