// The real program inside a network namespace of its own, joined by a veth
// pair to a test host's namespace that holds the stand-in robot at the
// robot's default address and a listener for the announcement. Nothing here
// leaves those namespaces. Needs root; skipped otherwise.

#include <unistd.h>

#include <atomic>
#include <boost/algorithm/hex.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kServiceAddress[] = "192.168.1.2";
constexpr char kRobotAddress[] = "192.168.1.100";  // the robot's default address
const std::string kHeartbeatLine = "GET /?method=heartbeat&&text=\"iRemoter http update robot info\" HTTP/1.1";
// "这是一个手机端 IRemoter 上线时发送给广播消息: find device"
const std::string kAnnouncement =
    "\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE4\xB8\xAA\xE6\x89\x8B\xE6\x9C\xBA\xE7\xAB\xAF IRemoter "
    "\xE4\xB8\x8A\xE7\xBA\xBF\xE6\x97\xB6\xE5\x8F\x91\xE9\x80\x81\xE7\xBB\x99\xE5\xB9\xBF\xE6\x92\xAD\xE6\xB6\x88"
    "\xE6\x81\xAF: find device";

std::string Unhex(const std::string& hex) {
  if (hex == "-") return "";
  std::string bytes;
  boost::algorithm::unhex(hex.begin(), hex.end(), std::back_inserter(bytes));
  return bytes;
}

std::vector<std::vector<std::string>> Events(const std::string& output, const std::string& kind) {
  std::vector<std::vector<std::string>> events;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (!fields.empty() && fields[0] == kind) events.push_back(fields);
  }
  return events;
}

std::string IpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

// Two fresh namespaces joined by a veth pair: the service's side at
// 192.168.1.2/24 with its default route (so that 255.255.255.255 can be
// reached) through the test host at 192.168.1.100/24. Deleted at the end.
class NetnsLab {
 public:
  NetnsLab() {
    static std::atomic<int> count{0};
    const std::string id = std::to_string(getpid()) + "-" + std::to_string(count++);
    service_ns_ = "mvx-robot-svc-" + id;
    host_ns_ = "mvx-robot-host-" + id;
    if (ip_.empty() || getuid() != 0) return;
    if (!Ip("netns add " + service_ns_)) return;
    created_.push_back(service_ns_);
    if (!Ip("netns add " + host_ns_)) return;
    created_.push_back(host_ns_);
    ready_ = Ip("link add veth0 netns " + service_ns_ + " type veth peer name veth0 netns " + host_ns_) &&
             Ip("-n " + service_ns_ + " link set lo up") && Ip("-n " + service_ns_ + " link set veth0 up") &&
             Ip("-n " + service_ns_ + " addr add " + kServiceAddress + "/24 dev veth0") &&
             Ip("-n " + service_ns_ + " route add default via " + kRobotAddress + " dev veth0") &&
             Ip("-n " + host_ns_ + " link set lo up") && Ip("-n " + host_ns_ + " link set veth0 up") &&
             Ip("-n " + host_ns_ + " addr add " + kRobotAddress + "/24 dev veth0");
  }
  ~NetnsLab() {
    for (const std::string& ns : created_) Ip("netns del " + ns);
  }
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  bool ready() const { return ready_; }

  // `argv` run inside the namespace.
  std::vector<std::string> In(const std::string& ns, std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {ip_, "netns", "exec", ns});
    return argv;
  }
  const std::string& service_ns() const { return service_ns_; }
  const std::string& host_ns() const { return host_ns_; }

 private:
  bool Ip(const std::string& arguments) const {
    return std::system((ip_ + " " + arguments + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::string ip_ = IpTool();
  std::string service_ns_, host_ns_;
  std::vector<std::string> created_;
  bool ready_ = false;
};

class RobotNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab_.ready()) GTEST_SKIP() << "needs root and 'ip netns' to build the test network; skipped";
    // The program under another file name: its single-instance guard then
    // ignores itself, and other tests' instances outside the namespace.
    std::filesystem::create_directories(install());
    std::filesystem::copy_file(MERVOX_SERVICE_EXE, program());
    // A stand-in browser for the start-up launch.
    std::filesystem::create_directories(bin());
    std::ofstream(bin() / "google-chrome") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin() / "google-chrome", std::filesystem::perms::owner_all);
  }

  std::filesystem::path install() const { return dir_.path() / "install"; }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path program() const { return dir_.path() / "mervox-netns-service"; }

  std::unique_ptr<ChildProcess> Run(const std::string& ns, const std::vector<std::string>& argv,
                                    const std::string& log) {
    const char* path = std::getenv("PATH");
    auto child = std::make_unique<ChildProcess>(
        lab_.In(ns, argv), install(),
        std::map<std::string, std::string>{{"PATH", bin().string() + ":" + (path ? path : "/usr/bin:/bin")}},
        dir_.path() / log);
    EXPECT_TRUE(child->started());
    return child;
  }

  // The program with a /tmp of its own, so that an instance that runs
  // elsewhere on the machine (its lock is in /tmp) is none of its business.
  std::unique_ptr<ChildProcess> RunService() {
    return Run(lab_.service_ns(),
               {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                "mount -t tmpfs tmpfs /tmp && exec \"$0\"", program().string()},
               "service.log");
  }

  NetnsLab lab_;
  // Outside /tmp, which the program does not see.
  TempDir dir_{"mervox robot netns", MERVOX_BINARY_DIR};
};

TEST_F(RobotNetnsTest, EmptyConnectReachesTheDefaultAddressAndTheScanAnnouncesThenAnswers) {
  auto host = Run(lab_.host_ns(), {ROBOT_NETNS_HELPER, "host", "8080", "255.255.255.255", "7612", "ipal info"},
                  "host.log");
  ASSERT_TRUE(host->WaitForOutput("ready\n", 10s)) << host->Output();
  auto service = RunService();

  auto page = Run(lab_.service_ns(),
                  {ROBOT_NETNS_HELPER, "page", "20190", "30", R"({"cmd":"connect-robot","value":""})",
                   R"({"cmd":"scan-robot"})", R"({"cmd":"heartbeat"})"},
                  "page.log");
  ASSERT_EQ(page->WaitExit(90s), 0) << page->Output() << service->Output();
  service->Signal(SIGTERM);
  EXPECT_EQ(service->WaitExit(10s), std::optional<int>(0)) << service->Output();

  const std::vector<std::vector<std::string>> answers = Events(page->Output(), "answer");
  const std::vector<std::vector<std::string>> sent = Events(page->Output(), "sent");
  ASSERT_EQ(answers.size(), 3u) << page->Output();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Unhex(answers[0][3]), "ipal info");  // connect with an empty value
  EXPECT_EQ(Unhex(answers[1][3]), "ipal info");  // the information text after the scan
  EXPECT_EQ(Unhex(answers[2][3]), "error");      // the empty value did not become the address in use
  for (const auto& answer : answers) EXPECT_EQ(answer[2], "text");

  const std::vector<std::vector<std::string>> requests = Events(host->Output(), "http");
  ASSERT_EQ(requests.size(), 1u) << host->Output();
  EXPECT_EQ(Unhex(requests[0][2]), kHeartbeatLine);
  EXPECT_NE(Unhex(requests[0][3]).find("\r\nHost: 192.168.1.100:8080"), std::string::npos);

  // The listener is bound to 255.255.255.255:7612, so it hears nothing else.
  const std::vector<std::vector<std::string>> datagrams = Events(host->Output(), "udp");
  ASSERT_EQ(datagrams.size(), 5u) << host->Output();
  const long long scan_sent = std::stoll(sent[1][1]);
  const long long scan_answered = std::stoll(answers[1][1]);
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    EXPECT_EQ(datagrams[i][2], kServiceAddress);
    EXPECT_EQ(Unhex(datagrams[i][4]), kAnnouncement);
    EXPECT_EQ(Unhex(datagrams[i][4]).size(), 74u);
    const long long at = std::stoll(datagrams[i][1]);
    if (i == 0) {
      EXPECT_GE(at, scan_sent);
      EXPECT_LT(at - scan_sent, 1000);
    } else {
      const long long gap = at - std::stoll(datagrams[i - 1][1]);
      EXPECT_GE(gap, 1950);
      EXPECT_LT(gap, 2700);
    }
  }
  // The answer follows the last announcement's interval.
  EXPECT_GE(scan_answered - std::stoll(datagrams.back()[1]), 1950);
}

// The PC's own LAN address is never the robot: with a server of the PC on
// 0.0.0.0:8080, connect-robot to that address answers "error" and the
// server is never asked.
TEST_F(RobotNetnsTest, ThePcsOwnAddressIsNeverTheRobot) {
  auto local = Run(lab_.service_ns(), {ROBOT_NETNS_HELPER, "host", "8080", "127.0.0.1", "7699", "local secret"},
                   "local.log");
  ASSERT_TRUE(local->WaitForOutput("ready\n", 10s)) << local->Output();
  auto service = RunService();
  auto page = Run(lab_.service_ns(),
                  {ROBOT_NETNS_HELPER, "page", "20190", "10",
                   std::string(R"({"cmd":"connect-robot","value":")") + kServiceAddress + R"("})"},
                  "page.log");
  ASSERT_EQ(page->WaitExit(60s), 0) << page->Output() << service->Output();
  service->Signal(SIGTERM);
  EXPECT_EQ(service->WaitExit(10s), std::optional<int>(0)) << service->Output();
  const std::vector<std::vector<std::string>> answers = Events(page->Output(), "answer");
  ASSERT_EQ(answers.size(), 1u) << page->Output();
  EXPECT_EQ(Unhex(answers[0][3]), "error");
  EXPECT_TRUE(Events(local->Output(), "http").empty()) << local->Output();
}

}  // namespace
}  // namespace mervox::testing
