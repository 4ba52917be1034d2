// The job worker: starts jobs side by side and stops cleanly.

#include "serial/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace mervox::serial {
namespace {

using namespace std::chrono_literals;

// Runs until cancelled, counting how many of its kind are running.
class BlockingJob : public Job {
 public:
  explicit BlockingJob(std::atomic<int>& running) : running_(running) {}
  bool Do() override {
    ++running_;
    cancelled_.get_future().wait();
    --running_;
    return true;
  }
  void Cancel() override {
    if (!cancel_sent_.exchange(true)) cancelled_.set_value();
  }

 private:
  std::atomic<int>& running_;
  std::promise<void> cancelled_;
  std::atomic<bool> cancel_sent_{false};
};

bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(WorkerTest, RunsJobsSideBySideAndJoinsThemOnStop) {
  std::atomic<int> running{0};
  auto worker = NewWorker(100);
  EXPECT_EQ(worker->GetJobChan().capacity(), 100u);
  worker->Run();
  for (int i = 0; i < 3; ++i) worker->GetJobChan().Send(std::make_shared<BlockingJob>(running));
  EXPECT_TRUE(WaitUntil([&] { return running == 3; }));
  worker->Stop();
  EXPECT_EQ(running, 0);
}

TEST(WorkerTest, FinishedJobsAreReleased) {
  struct Quick : Job {
    bool Do() override { return false; }
  };
  auto worker = NewWorker(10);
  worker->Run();
  auto job = std::make_shared<Quick>();
  std::weak_ptr<Job> watched = job;
  worker->GetJobChan().Send(std::move(job));
  EXPECT_TRUE(WaitUntil([&] { return watched.expired(); }));
}

TEST(WorkerTest, JobsQueuedAfterStopNeverRun) {
  std::atomic<int> running{0};
  {
    auto worker = NewWorker(10);
    worker->Run();
    worker->Stop();
    auto job = std::make_shared<BlockingJob>(running);
    std::weak_ptr<Job> watched = job;
    worker->GetJobChan().Send(std::move(job));
    worker->Stop();  // a second stop drops the queued job
    EXPECT_TRUE(watched.expired());
  }
  EXPECT_EQ(running, 0);
}

}  // namespace
}  // namespace mervox::serial
