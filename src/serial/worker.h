#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "util/channel.h"
#include "util/task_group.h"

namespace mervox::serial {

// A unit of work that the worker runs in a thread of its own.
class Job {
 public:
  virtual ~Job() = default;
  // The work; the worker does not look at the result.
  virtual bool Do() = 0;
  // Asks a running Do to end soon. The worker calls it when it is stopped, so
  // that it can join every thread it started.
  virtual void Cancel() {}
};

// Takes jobs off its queue and starts each one's Do in a thread of its own,
// never waiting for one to finish, so several jobs run side by side.
class Worker {
 public:
  // NewWorker: a job queue of `capacity`.
  explicit Worker(std::size_t capacity);
  // Stops the worker (see Stop).
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the worker's loop and returns at once.
  void Run();

  // The job queue: a job is handed to the worker by sending it here. A sender
  // waits only while the queue is full.
  Channel<std::shared_ptr<Job>>& GetJobChan() { return jobChannel; }

  // Ends the loop, cancels the jobs still running and joins their threads.
  // Jobs still queued are dropped without running.
  void Stop();

 private:
  void Loop();
  void Start(std::shared_ptr<Job> job);

  // A value here ends the loop. It holds one value (not none), so that Stop's
  // send does not wait for the loop to be ready to take it.
  Channel<bool> ctrl{1};
  Channel<std::shared_ptr<Job>> jobChannel;
  std::thread loop_;
  // Owned by the loop thread while it runs, by Stop once the loop has ended.
  // Weak: a finished job is released at once.
  std::vector<std::weak_ptr<Job>> started_;
  TaskGroup threads_;
};

// Makes a worker whose job queue holds `capacity` jobs; Run starts it.
std::unique_ptr<Worker> NewWorker(std::size_t capacity);

}  // namespace mervox::serial
