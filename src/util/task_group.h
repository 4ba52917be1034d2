#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "util/status.h"

namespace mervox {

// Threads owned here, each running one task at a time. A thread whose task
// has finished waits a while for the next one before it ends, so that tasks
// that come and go often (a page's connection) do not each pay
// for a new thread. Ended threads are joined as new tasks start, the rest by
// JoinAll or when the group is destroyed. The one
// place that starts a thread per task.
class TaskGroup {
 public:
  static constexpr std::chrono::seconds kIdleWait{10};

  // Told of an exception that escaped a task, with its text; the task ends
  // and its thread goes on.
  using FaultReport = std::function<void(std::string_view what)>;

  // `limit`: the most tasks that run at once; Start refuses more.
  explicit TaskGroup(std::size_t limit = std::numeric_limits<std::size_t>::max(), FaultReport on_fault = {})
      : limit_(limit), on_fault_(std::move(on_fault)) {}
  explicit TaskGroup(FaultReport on_fault) : TaskGroup(std::numeric_limits<std::size_t>::max(), std::move(on_fault)) {}
  ~TaskGroup() { JoinAll(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a thread of the group's: an idle one, or a new one. An
  // error, with nothing started, when `limit` tasks are running or the system
  // cannot start a thread. An exception that escapes the task ends that task
  // only, and goes to the fault report.
  Status Start(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    JoinFinishedLocked();
    if (busy_ >= limit_) return Error{ErrorCode::kResourceExhausted, "too many tasks running"};
    if (idle_ > 0) {
      --idle_;
      ++busy_;
      pending_.push_back(std::move(task));
      wake_.notify_one();
      return {};
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread thread([this, task = std::move(task), ended]() mutable {
        Serve(std::move(task));
        ended->store(true);
      });
      threads_.push_back(Thread{std::move(thread), ended});
    } catch (const std::system_error& e) {
      return Error{ErrorCode::kResourceExhausted, std::string("cannot start a thread: ") + e.what()};
    }
    ++busy_;  // the new thread cannot finish its task before the lock is free
    return {};
  }

  // Waits for every task; tasks started meanwhile are waited for as well.
  // Idle threads end at once. The group can be used again afterwards.
  void JoinAll() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      wake_.notify_all();
    }
    for (;;) {
      std::list<Thread> threads;
      {
        std::lock_guard lock(mutex_);
        if (threads_.empty()) {
          closing_ = false;
          return;
        }
        threads.swap(threads_);
      }
      for (Thread& t : threads) t.thread.join();
    }
  }

  // Tasks that have not finished yet.
  std::size_t running() const {
    std::lock_guard lock(mutex_);
    return busy_;
  }

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  // One thread's life: its first task, then whatever Start hands it while it
  // waits, until it has waited kIdleWait in vain or the group closes.
  void Serve(std::function<void()> task) {
    for (;;) {
      try {
        task();
      } catch (const std::exception& e) {
        Report(e.what());
      } catch (...) {
        Report("unknown exception");
      }
      task = nullptr;  // what the task holds goes now, not when the thread ends
      std::unique_lock lock(mutex_);
      --busy_;
      ++idle_;
      wake_.wait_for(lock, kIdleWait, [&] { return !pending_.empty() || closing_; });
      // Start counted a handed task out of `idle_` already.
      if (pending_.empty()) {
        --idle_;
        return;
      }
      task = std::move(pending_.front());
      pending_.pop_front();
    }
  }

  void Report(std::string_view what) {
    if (!on_fault_) return;
    try {
      on_fault_(what);
    } catch (...) {
    }
  }

  void JoinFinishedLocked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->ended->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const std::size_t limit_;
  const FaultReport on_fault_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Thread> threads_;
  std::deque<std::function<void()>> pending_;  // handed to idle threads, not yet taken
  std::size_t busy_ = 0;  // tasks started and not finished
  std::size_t idle_ = 0;  // waiting threads that no pending task is meant for
  bool closing_ = false;
};

}  // namespace mervox
