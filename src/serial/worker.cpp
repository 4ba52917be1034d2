#include "serial/worker.h"

#include <utility>

namespace mervox::serial {

Worker::Worker(std::size_t capacity) : jobChannel(capacity) {}

Worker::~Worker() { Stop(); }

std::unique_ptr<Worker> NewWorker(std::size_t capacity) { return std::make_unique<Worker>(capacity); }

void Worker::Run() {
  if (loop_.joinable()) return;
  loop_ = std::thread([this] { Loop(); });
}

void Worker::Loop() {
  for (;;) {
    std::optional<std::shared_ptr<Job>> job = jobChannel.Receive();
    if (!job) return;
    // An empty job is how Stop wakes the loop to look at `ctrl`.
    if (!*job) {
      if (ctrl.TryReceive()) return;
      continue;
    }
    Start(std::move(*job));
  }
}

void Worker::Start(std::shared_ptr<Job> job) {
  std::erase_if(started_, [](const std::weak_ptr<Job>& j) { return j.expired(); });
  started_.push_back(job);
  // A job whose thread cannot start is dropped, as if it had ended at once.
  (void)threads_.Start([job = std::move(job)]() mutable {
    job->Do();
    job.reset();  // the job's owner may be waiting for it to be released
  });
}

void Worker::Stop() {
  if (loop_.joinable()) {
    ctrl.Send(true);
    jobChannel.Send(nullptr);
    loop_.join();
  }
  for (const std::weak_ptr<Job>& s : started_) {
    if (std::shared_ptr<Job> job = s.lock()) job->Cancel();
  }
  threads_.JoinAll();
  started_.clear();
  while (jobChannel.TryReceive()) {
  }
}

}  // namespace mervox::serial
