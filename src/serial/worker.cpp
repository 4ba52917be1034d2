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
    std::shared_ptr<Job> job = jobChannel.Receive();
    // An empty job is how Stop wakes the loop to look at `ctrl`.
    if (!job) {
      if (ctrl.TryReceive()) return;
      continue;
    }
    Start(std::move(job));
  }
}

void Worker::Start(std::shared_ptr<Job> job) {
  JoinFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Job> watched = job;
  std::thread thread([job = std::move(job), done]() mutable {
    job->Do();
    job.reset();  // the job's owner may be waiting for it to be released
    done->store(true);
  });
  started_.push_back(Started{std::move(watched), std::move(done), std::move(thread)});
}

void Worker::JoinFinished() {
  std::erase_if(started_, [](Started& s) {
    if (!s.done->load()) return false;
    s.thread.join();
    return true;
  });
}

void Worker::Stop() {
  if (loop_.joinable()) {
    ctrl.Send(true);
    jobChannel.Send(nullptr);
    loop_.join();
  }
  for (Started& s : started_) {
    if (std::shared_ptr<Job> job = s.job.lock()) job->Cancel();
  }
  for (Started& s : started_) s.thread.join();
  started_.clear();
  while (jobChannel.TryReceive()) {
  }
}

}  // namespace mervox::serial
