#include "robot/test_network.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/network_namespace.h"

namespace mervox::testing {
namespace {

int robot_side = -1;

std::string IpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

int OpenOwnNetwork() { return ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }

// Runs before the first test, in the main thread, before any test starts a
// thread: namespaces belong to the calling thread, and threads (and the
// `ip` commands) started later inherit them.
class TestNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make the test's own network namespace; skipped";
    const std::string ip = IpTool();
    if (ip.empty()) GTEST_SKIP() << "needs the 'ip' tool to set up the test's own network namespace; skipped";
    // The robot's side first, then this machine's, which the thread keeps.
    if (unshare(CLONE_NEWNET) != 0 || (robot_side = OpenOwnNetwork()) < 0 || unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      GTEST_SKIP() << "cannot make the network namespaces (" << std::strerror(errno) << "); skipped";
    }
    auto run = [&](const std::string& arguments) {
      const std::string command = ip + " " + arguments + " >/dev/null 2>&1";
      return std::system(command.c_str()) == 0;
    };
    const std::string robot_side_path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(robot_side);
    for (const std::string& arguments :
         {std::string("link set lo up"), "link add mvx-svc type veth peer name mvx-robot netns " + robot_side_path,
          std::string("addr add ") + kServiceAddress + "/24 dev mvx-svc", std::string("link set mvx-svc up")}) {
      ASSERT_TRUE(run(arguments)) << "on this machine's side: ip " << arguments;
    }
    {
      InNetworkNamespace there(robot_side);
      for (const std::string& arguments :
           {std::string("link set lo up"), std::string("addr add ") + kRobotAddress + "/24 dev mvx-robot",
            std::string("addr add ") + kNoRobotAddress + "/24 dev mvx-robot", std::string("link set mvx-robot up")}) {
        ASSERT_TRUE(run(arguments)) << "on the robot's side: ip " << arguments;
      }
    }

    // Name look-ups ask 127.0.0.1 only; a test's name server answers there.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    resolv_conf_ = std::filesystem::temp_directory_path() / ("mervox-resolv-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(resolv_conf_) << "nameserver 127.0.0.1\noptions timeout:10 attempts:1\n";
    ASSERT_EQ(::mount(resolv_conf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  }
  void TearDown() override {
    if (!resolv_conf_.empty()) std::filesystem::remove(resolv_conf_);
  }

 private:
  std::filesystem::path resolv_conf_;
};

[[maybe_unused]] ::testing::Environment* const kTestNetwork = ::testing::AddGlobalTestEnvironment(new TestNetwork);

}  // namespace

int RobotSide() { return robot_side; }

}  // namespace mervox::testing
