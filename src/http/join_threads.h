#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "util/status.h"
#include "util/task_group.h"

namespace mervox::http {

// The threads of the WebSocket handlers, counted per endpoint, so that pages
// of one endpoint can never use up the threads that serve the others. An
// endpoint keeps one live page; its other handlers are replaced ones still
// finishing a command (a robot command ends at once when its page is
// replaced; a tool run at its time limit). When an endpoint's handlers are
// all busy, its newest connection is not refused: it waits, without a
// thread, and takes the first of the endpoint's threads that frees up. A
// newer connection waiting in its turn replaces it (the older one is closed,
// as its page has been replaced anyway).
class JoinThreads {
 public:
  using Task = std::function<void()>;
  // Closes a waiting connection that a newer one replaced.
  using Drop = std::function<void()>;
  // Told that an endpoint is full and that `endpoint`'s live page must go,
  // so that the handler serving it ends and frees its thread.
  using MakeRoom = std::function<void(const std::string& endpoint)>;

  JoinThreads(std::size_t per_endpoint, TaskGroup::FaultReport on_fault, MakeRoom make_room = {})
      : per_endpoint_(per_endpoint == 0 ? 1 : per_endpoint),
        make_room_(std::move(make_room)),
        on_fault_(on_fault),
        threads_(std::move(on_fault)) {}
  JoinThreads(const JoinThreads&) = delete;
  JoinThreads& operator=(const JoinThreads&) = delete;

  // Runs `task` on a thread of `endpoint`'s, now or once one frees up. An
  // error, with nothing started or kept, only when the system cannot start a
  // thread or the group is stopping.
  Status Start(const std::string& endpoint, Task task, Drop drop) {
    std::optional<Drop> replaced;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return Error{ErrorCode::kCancelled, "the service stops"};
      Endpoint& e = endpoints_[endpoint];
      if (e.running < per_endpoint_) {
        ++e.running;
        Status started = threads_.Start([this, endpoint, task = std::move(task)]() mutable {
          Serve(endpoint, std::move(task));
        });
        if (!started.ok()) --e.running;
        return started;
      }
      if (e.waiting) replaced = std::move(e.waiting->drop);
      e.waiting = Waiting{std::move(task), std::move(drop)};
    }
    if (replaced && *replaced) (*replaced)();
    if (make_room_) make_room_(endpoint);
    return {};
  }

  // Handlers that run now, over every endpoint.
  std::size_t running() const { return threads_.running(); }

  // Drops the connections that wait, and waits for every handler.
  void JoinAll() {
    std::map<std::string, Endpoint> endpoints;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (auto& [name, e] : endpoints_) {
        if (e.waiting) endpoints[name].waiting = std::move(e.waiting);
        e.waiting.reset();
      }
    }
    for (auto& [name, e] : endpoints) {
      if (e.waiting->drop) e.waiting->drop();
    }
    threads_.JoinAll();
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }

 private:
  struct Waiting {
    Task task;
    Drop drop;
  };
  struct Endpoint {
    std::size_t running = 0;
    std::optional<Waiting> waiting;
  };

  // One thread's work: its handler, then whichever connection of the same
  // endpoint waits for a thread meanwhile.
  void Serve(const std::string& endpoint, Task task) {
    for (;;) {
      try {
        task();
      } catch (const std::exception& e) {
        if (on_fault_) on_fault_(e.what());
      } catch (...) {
        if (on_fault_) on_fault_("unknown exception");
      }
      task = nullptr;
      std::lock_guard lock(mutex_);
      Endpoint& e = endpoints_[endpoint];
      if (!e.waiting) {
        --e.running;
        return;
      }
      task = std::move(e.waiting->task);
      e.waiting.reset();
    }
  }

  const std::size_t per_endpoint_;
  const MakeRoom make_room_;
  const TaskGroup::FaultReport on_fault_;
  mutable std::mutex mutex_;
  std::map<std::string, Endpoint> endpoints_;
  bool stopping_ = false;
  TaskGroup threads_;  // last: its threads end before the rest goes
};

}  // namespace mervox::http
