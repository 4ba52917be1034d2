// The group of task threads: reuse of finished threads, the limit, JoinAll.

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "util/task_group.h"

namespace mervox {
namespace {

// Runs a task on the group and gives back the thread it ran on.
std::thread::id RunAndWait(TaskGroup& group) {
  std::promise<std::thread::id> ran;
  auto result = ran.get_future();
  EXPECT_TRUE(group.Start([&] { ran.set_value(std::this_thread::get_id()); }).ok());
  return result.get();
}

// Waits until no task of the group runs (the thread has given its task back).
void WaitIdle(const TaskGroup& group) {
  while (group.running() > 0) std::this_thread::yield();
}

TEST(TaskGroupTest, AFinishedTasksThreadServesTheNextOne) {
  TaskGroup group;
  const std::thread::id first = RunAndWait(group);
  WaitIdle(group);
  EXPECT_EQ(RunAndWait(group), first);
  WaitIdle(group);
  // A task that throws ends alone; its thread goes on serving.
  ASSERT_TRUE(group.Start([] { throw std::runtime_error("task fault"); }).ok());
  WaitIdle(group);
  EXPECT_EQ(RunAndWait(group), first);
}

TEST(TaskGroupTest, TasksThatOverlapGetThreadsOfTheirOwnUpToTheLimit) {
  TaskGroup group(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::set<std::thread::id> threads;
  std::mutex threads_mutex;
  auto blocking = [&] {
    {
      std::lock_guard lock(threads_mutex);
      threads.insert(std::this_thread::get_id());
    }
    ++started;
    released.wait();
  };
  ASSERT_TRUE(group.Start(blocking).ok());
  ASSERT_TRUE(group.Start(blocking).ok());
  EXPECT_FALSE(group.Start([] {}).ok()) << "a third task past the limit of 2";
  while (started < 2) std::this_thread::yield();
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(group.running(), 2u);

  release.set_value();
  WaitIdle(group);
  EXPECT_TRUE(group.Start([] {}).ok());
}

TEST(TaskGroupTest, JoinAllWaitsForTasksStartedMeanwhileAndTheGroupWorksAfterwards) {
  TaskGroup group;
  std::atomic<bool> later_ran{false};
  std::promise<void> joining;
  auto joining_seen = joining.get_future();
  ASSERT_TRUE(group.Start([&] {
                     joining_seen.wait();
                     // Started while JoinAll waits for this task.
                     EXPECT_TRUE(group.Start([&] { later_ran = true; }).ok());
                   })
                  .ok());
  std::thread joiner([&] { group.JoinAll(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let JoinAll begin waiting first
  joining.set_value();
  joiner.join();
  EXPECT_TRUE(later_ran);
  EXPECT_EQ(group.running(), 0u);

  RunAndWait(group);
  group.JoinAll();
}

// An exception that escapes a task is told, once, and the group goes on.
TEST(TaskGroupTest, AnEscapedExceptionIsReportedAndTheThreadGoesOn) {
  std::mutex mutex;
  std::vector<std::string> reports;
  TaskGroup group([&](std::string_view what) {
    std::lock_guard lock(mutex);
    reports.emplace_back(what);
  });
  ASSERT_TRUE(group.Start([] { throw std::runtime_error("broken task"); }).ok());
  ASSERT_TRUE(group.Start([] { throw 42; }).ok());
  group.JoinAll();
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{"broken task", "unknown exception"}));
  RunAndWait(group);
}

}  // namespace
}  // namespace mervox
