#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "pages/pages.h"
#include "util/status.h"
#include "util/task_group.h"

namespace mervox::http {

// The threads of the WebSocket handlers, counted per page endpoint, so that
// pages of one endpoint can never use up the threads that serve the others.
//
// A handler starts on a thread at once, so that its page's handshake never
// waits for anyone. Before it reads its page's first message it takes one of
// the endpoint's `per_endpoint` turns (Turn::Take), which it keeps until it
// ends. An endpoint keeps one live page; the other handlers that hold turns
// are replaced pages still finishing a command (a robot command ends at once
// when its page is replaced; a tool run at its time limit). When every turn
// is held, the newest page is connected and waits for the first turn that
// frees up; a newer page that comes meanwhile waits in its place, and the
// older one's Take gives false (its page has been replaced anyway). So an
// endpoint has at most `per_endpoint` handlers at work and one waiting.
class JoinThreads {
 public:
  // A handler's claim on one of its endpoint's turns.
  class Turn {
   public:
    // Waits for a turn; false when a newer handler of the endpoint waits in
    // this one's place, or the service stops: the handler then ends.
    bool Take() { return owner_.TakeTurn(*this); }

   private:
    friend class JoinThreads;
    Turn(JoinThreads& owner, pages::Page page) : owner_(owner), page_(page) {}
    JoinThreads& owner_;
    const pages::Page page_;
    bool held_ = false;
  };
  using Task = std::function<void(Turn& turn)>;

  JoinThreads(std::size_t per_endpoint, TaskGroup::FaultReport on_fault)
      : per_endpoint_(per_endpoint == 0 ? 1 : per_endpoint), on_fault_(on_fault), threads_(std::move(on_fault)) {}
  JoinThreads(const JoinThreads&) = delete;
  JoinThreads& operator=(const JoinThreads&) = delete;

  // Runs `task` for `page`'s endpoint on a thread now. An error, with
  // nothing started, only when the system cannot start a thread or the group
  // is stopping.
  Status Start(pages::Page page, Task task) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return Error{ErrorCode::kCancelled, "the service stops"};
    }
    return threads_.Start([this, page, task = std::move(task)] { Serve(page, task); });
  }

  // Handlers that run now, over every endpoint, waiting ones included.
  std::size_t running() const { return threads_.running(); }
  // Turns held now on `page`'s endpoint.
  std::size_t busy(pages::Page page) const {
    std::lock_guard lock(mutex_);
    return endpoints_[Index(page)].busy;
  }

  // Ends the waits for a turn, and waits for every handler.
  void JoinAll() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    threads_.JoinAll();
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }

 private:
  struct Endpoint {
    std::size_t busy = 0;           // turns held
    std::uint64_t newest_waiter = 0;  // the ticket that may wait; 0: none
  };
  static std::size_t Index(pages::Page page) { return static_cast<std::size_t>(page); }

  void Serve(pages::Page page, const Task& task) {
    Turn turn(*this, page);
    try {
      task(turn);
    } catch (const std::exception& e) {
      if (on_fault_) on_fault_(e.what());
    } catch (...) {
      if (on_fault_) on_fault_("unknown exception");
    }
    if (!turn.held_) return;
    {
      std::lock_guard lock(mutex_);
      --endpoints_[Index(page)].busy;
    }
    changed_.notify_all();
  }

  bool TakeTurn(Turn& turn) {
    if (turn.held_) return true;
    std::unique_lock lock(mutex_);
    Endpoint& e = endpoints_[Index(turn.page_)];
    const std::uint64_t ticket = ++tickets_;
    e.newest_waiter = ticket;
    changed_.notify_all();  // an older waiter of this endpoint gives way
    changed_.wait(lock, [&] { return stopping_ || e.newest_waiter != ticket || e.busy < per_endpoint_; });
    if (stopping_ || e.newest_waiter != ticket) return false;
    e.newest_waiter = 0;
    ++e.busy;
    turn.held_ = true;
    return true;
  }

  const std::size_t per_endpoint_;
  const TaskGroup::FaultReport on_fault_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Endpoint, pages::kAllPages.size()> endpoints_{};
  std::uint64_t tickets_ = 0;
  bool stopping_ = false;
  TaskGroup threads_;  // last: its threads end before the rest goes
};

}  // namespace mervox::http
