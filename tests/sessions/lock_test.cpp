// The instance lock on Linux: one per user session, in the user's runtime
// folder; never waiting, and never taking what another user put at its
// place.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/instance_lock.h"
#include "support/temp_dir.h"

namespace mervox::platform {
namespace {

using namespace std::chrono_literals;

// Sets an environment entry for one test (the lock reads it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all); }
  testing::TempDir runtime_;
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
};

TEST_F(LockTest, OnePerSessionInTheRuntimeFolder) {
  ScopedEnv session("XDG_SESSION_ID", "c1");
  auto first = TakeInstanceLock("MervoxService");
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_TRUE(std::filesystem::is_regular_file(runtime_.path() / "MervoxService-c1.lock"));
  EXPECT_TRUE(TakeInstanceLock("MervoxService").Is(ErrorCode::kBusy));
  {
    ScopedEnv other("XDG_SESSION_ID", "c2");
    EXPECT_TRUE(TakeInstanceLock("MervoxService").ok()) << "another session is kept out";
  }
  first->reset();
  EXPECT_TRUE(TakeInstanceLock("MervoxService").ok());
}

TEST_F(LockTest, WhatIsNotThisUsersRegularFileIsRefusedAtOnce) {
  ScopedEnv session("XDG_SESSION_ID", "c1");
  const auto path = runtime_.path() / "MervoxService-c1.lock";
  struct Case {
    const char* what;
    void (*plant)(const std::filesystem::path&);
  } cases[] = {
      {"a pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
      {"a link", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/etc/hostname", p); }},
      {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path);
    c.plant(path);
    const auto started = std::chrono::steady_clock::now();
    auto lock = TakeInstanceLock("MervoxService");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_FALSE(lock.ok());
    EXPECT_FALSE(lock.Is(ErrorCode::kBusy)) << "taken for another instance: " << lock.message();
    EXPECT_NE(lock.message().find(path.string()), std::string::npos) << lock.message();
  }
}

// A runtime folder that others may write is no safe place: the lock goes to
// /tmp under the user's number instead.
TEST_F(LockTest, AnUnsafeRuntimeFolderIsPassedOver) {
  ScopedEnv session("XDG_SESSION_ID", ("t" + std::to_string(::getpid())).c_str());
  std::filesystem::permissions(runtime_.path(), std::filesystem::perms::all);
  auto lock = TakeInstanceLock("MervoxService");
  ASSERT_TRUE(lock.ok()) << lock.message();
  EXPECT_FALSE(std::filesystem::exists(runtime_.path() / ("MervoxService-t" + std::to_string(::getpid()) + ".lock")));
  const std::filesystem::path fallback =
      "/tmp/MervoxService-" + std::to_string(::geteuid()) + "-t" + std::to_string(::getpid()) + ".lock";
  EXPECT_TRUE(std::filesystem::is_regular_file(fallback));
  lock->reset();
  std::filesystem::remove(fallback);
}

}  // namespace
}  // namespace mervox::platform
