#include "robot/test_network.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace mervox::testing {
namespace {

std::string IpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

// Runs before the first test, in the main thread, before any test starts a
// thread: the namespace belongs to the calling thread, and threads (and the
// `ip` commands) started later inherit it.
class TestNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make the test's own network namespace; skipped";
    const std::string ip = IpTool();
    if (ip.empty()) GTEST_SKIP() << "needs the 'ip' tool to set up the test's own network namespace; skipped";
    if (unshare(CLONE_NEWNET) != 0) {
      GTEST_SKIP() << "cannot make a network namespace (" << std::strerror(errno) << "); skipped";
    }
    for (const std::string& arguments : {std::string("link set lo up"),
                                         std::string("addr add ") + kRobotAddress + "/32 dev lo",
                                         std::string("addr add ") + kNoRobotAddress + "/32 dev lo"}) {
      const std::string command = ip + " " + arguments + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0) << "in the test's network namespace: ip " << arguments;
    }
  }
};

[[maybe_unused]] ::testing::Environment* const kTestNetwork = ::testing::AddGlobalTestEnvironment(new TestNetwork);

}  // namespace
}  // namespace mervox::testing
