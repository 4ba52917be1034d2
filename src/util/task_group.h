#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/status.h"

namespace mervox {

// Threads owned here, each running one task: finished ones are joined as new
// ones start (or on JoinFinished), the rest by JoinAll or when the group is
// destroyed. The one place that starts a thread per task.
class TaskGroup {
 public:
  // `limit`: the most tasks that run at once; Start refuses more.
  explicit TaskGroup(std::size_t limit = std::numeric_limits<std::size_t>::max()) : limit_(limit) {}
  ~TaskGroup() { JoinAll(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a thread of its own. An error, with nothing started, when
  // `limit` tasks are running or the system cannot start a thread. An
  // exception that escapes the task is swallowed: it ends that task only.
  Status Start(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    JoinFinishedLocked();
    if (tasks_.size() >= limit_) return Error{"too many tasks running"};  // all of them unfinished
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread thread([task = std::move(task), done] {
        try {
          task();
        } catch (...) {
        }
        done->store(true);
      });
      tasks_.push_back(Task{std::move(thread), done});
    } catch (const std::system_error& e) {
      return Error{std::string("cannot start a thread: ") + e.what()};
    }
    return {};
  }

  void JoinFinished() {
    std::lock_guard lock(mutex_);
    JoinFinishedLocked();
  }

  // Waits for every task; tasks started meanwhile are waited for as well.
  void JoinAll() {
    for (;;) {
      std::list<Task> tasks;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        tasks.swap(tasks_);
      }
      for (Task& t : tasks) t.thread.join();
    }
  }

  // Tasks that have not finished yet.
  std::size_t running() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Task& t : tasks_) count += !t.done->load();
    return count;
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void JoinFinishedLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::list<Task> tasks_;
};

}  // namespace mervox
