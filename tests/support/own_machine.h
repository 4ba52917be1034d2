#pragma once

// For tests that start the real program: before the first test, the test
// program starts itself again inside new mount, network and PID namespaces
// (as the first process of the latter, with a /proc of its own, so that the
// programs' tools and sanitizers see their processes), and there makes /tmp,
// /run and loopback its own. The program's port, lock and session files are
// then the test's alone, whatever runs on the machine. Needs root; without
// it, `required` skips every test, else they run on the machine as it is.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mervox::testing {

class OwnMachine : public ::testing::Environment {
 public:
  explicit OwnMachine(bool required) : required_(required) {}

  static bool Inside() { return std::getenv("MERVOX_OWN_MACHINE") != nullptr; }

  void SetUp() override {
    if (::geteuid() != 0) {
      if (required_) GTEST_SKIP() << "needs root for namespaces of its own; skipped";
      return;
    }
    if (!Inside()) Reenter();
    for (const char* dir : {"/tmp", "/run"}) {
      ASSERT_EQ(::mount("tmpfs", dir, "tmpfs", 0, "mode=1777"), 0) << dir << ": " << std::strerror(errno);
    }
    ASSERT_EQ(std::system("ip link set lo up >/dev/null 2>&1"), 0);
  }

 private:
  void Reenter() {
    std::vector<std::string> args = {"unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc",
                                     "--propagation", "private", std::filesystem::read_symlink("/proc/self/exe")};
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    for (bool first = true; std::getline(in, arg, '\0'); first = false) {
      if (!first) args.push_back(arg);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("MERVOX_OWN_MACHINE", "1", 1);
    std::fflush(nullptr);
    ::execvp("unshare", argv.data());
    ::unsetenv("MERVOX_OWN_MACHINE");
    if (required_) GTEST_SKIP() << "cannot start unshare (" << std::strerror(errno) << "); skipped";
  }

  bool required_;
};

}  // namespace mervox::testing
