// CPU time per megabyte at a real board's rate: a pseudo-terminal board
// writes numbered 64-byte lines at a steady 100 KB/s (a 1 Mbaud port) for a
// while, to a /ws/device page and then to the /ws/code page of the real
// executable, and to the page of the Node bridge (bench/node/serial_bridge.js).
// The figure is the serving process's user + system CPU seconds while the
// board writes, per megabyte delivered (from /proc/PID/stat).
//
// The real executable listens on the service's fixed port and keeps its
// single-instance rule, so run this only inside private namespaces, as
// bench/run.sh does.
//
//   serial_cpu_bench SERVICE_EXECUTABLE [SECONDS=30] [BYTES_PER_SECOND=100000]
// The bridge is measured when MERVOX_NODE_BRIDGES names its folder.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


#include "serial/pty.h"
#include "serial/workdir.h"
#include "support/blocking_page.h"
#include "support/plain_copy.h"
#include "support/child_process.h"
#include "support/client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mervox::bench::BlockingPage;
using mervox::testing::ChildProcess;
using mervox::testing::Pty;

constexpr std::uint16_t kServicePort = 20190;
constexpr std::uint16_t kBridgePort = 20202;
constexpr std::size_t kLineLength = 64;

std::string NodeExecutable() {
  const char* node = std::getenv("MERVOX_NODE");
  return node && *node ? node : "/usr/bin/node";
}

// User + system CPU seconds of a process so far, all its threads together.
double CpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string Line(std::size_t n) {
  std::string line = std::to_string(n) + " ";
  line.resize(kLineLength - 1, 'x');
  return line + "\n";
}

struct Run {
  double cpu_seconds = 0;
  double megabytes = 0;
  bool intact = false;
  double CpuPerMegabyte() const { return megabytes > 0 ? cpu_seconds / megabytes : 0; }
};

// The board writes whole lines as their time comes (about every
// millisecond); the page takes them. `decode` turns a page message into the
// board's bytes.
template <class Decode>
Run Measure(pid_t server, BlockingPage& page, Pty& board, double seconds, double rate, Decode decode) {
  const std::size_t total_lines = static_cast<std::size_t>(seconds * rate / kLineLength);
  std::string expected;
  expected.reserve(total_lines * kLineLength);
  for (std::size_t n = 0; n < total_lines; ++n) expected += Line(n);

  const double cpu_before = CpuSeconds(server);
  const auto start = Clock::now();
  std::thread writer([&] {
    std::size_t sent = 0;
    while (sent < total_lines) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const std::size_t due = std::min(total_lines, static_cast<std::size_t>(elapsed * rate / kLineLength) + 1);
      if (due > sent) {
        board.Send(std::string_view(expected).substr(sent * kLineLength, (due - sent) * kLineLength));
        sent = due;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  std::string got;
  got.reserve(expected.size());
  while (got.size() < expected.size()) {
    auto message = page.Receive();
    if (!message) break;
    got += decode(*message);
  }
  writer.join();
  Run run;
  run.cpu_seconds = CpuSeconds(server) - cpu_before;
  run.megabytes = got.size() / 1e6;
  run.intact = got == expected;
  if (!run.intact) std::fprintf(stderr, "the page got %zu of %zu bytes, or other bytes\n", got.size(), expected.size());
  return run;
}

void Print(const char* what, const char* key, const Run& run) {
  std::printf("%-28s %6.3f CPU s for %6.2f MB: %.4f CPU s/MB%s\n", what, run.cpu_seconds, run.megabytes,
              run.CpuPerMegabyte(), run.intact ? "" : "  (DATA LOST OR CHANGED)");
  std::printf("RESULT %s %.5f\n", key, run.CpuPerMegabyte());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: serial_cpu_bench SERVICE_EXECUTABLE [SECONDS] [BYTES_PER_SECOND]\n");
    return 2;
  }
  const std::string executable = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 30;
  const double rate = argc > 3 ? std::atof(argv[3]) : 100000;

  mervox::testing::Workdir workdir;
  Pty board;
  workdir.LinkPort("COM3", board.slave_path());

  ChildProcess service({executable}, workdir.path(), {}, workdir.path() / "service.log");
  if (!service.started() || !mervox::testing::WaitListening(kServicePort, 10s)) {
    std::fprintf(stderr, "the service did not start: %s\n", service.Output().c_str());
    return 1;
  }
  auto opened = mervox::testing::PostForm(kServicePort, "/device/serial/open", R"({"port":"COM3","baud":"115200"})");
  if (opened.body != "open port success") {
    std::fprintf(stderr, "open: %s\n", opened.body.c_str());
    return 1;
  }
  auto same = [](const std::string& message) { return message; };
  Run device, code;
  {
    BlockingPage page;
    if (!page.Connect(kServicePort, "/ws/device") || !service.WaitForOutput("WsScratch WebSocket connected.", 5s)) return 1;
    device = Measure(service.pid(), page, board, seconds, rate, same);
    page.Close();
  }
  {
    BlockingPage page;
    if (!page.Connect(kServicePort, "/ws/code") || !service.WaitForOutput("WSCode WebSocket connected.", 5s)) return 1;
    code = Measure(service.pid(), page, board, seconds, rate, mervox::bench::Base64Decode);
    page.Close();
  }
  service.Signal(SIGTERM);
  (void)service.WaitExit(5s);

  std::printf("board at %.0f B/s in %zu-byte lines for %.0f s per page\n", rate, kLineLength, seconds);
  Print("service, /ws/device page:", "cpu_device_s_per_mb", device);
  Print("service, /ws/code page:", "cpu_code_s_per_mb", code);
  bool intact = device.intact && code.intact;

  if (const char* bridges = std::getenv("MERVOX_NODE_BRIDGES")) {
    ChildProcess bridge({NodeExecutable(), std::string(bridges) + "/serial_bridge.js", board.slave_path(),
                         std::to_string(kBridgePort)},
                        workdir.path(), {}, workdir.path() / "node.log");
    if (!bridge.WaitForOutput("ready", 20s)) {
      std::fprintf(stderr, "node bridge: %s\n", bridge.Output().c_str());
      return 1;
    }
    BlockingPage page;
    if (!page.Connect(kBridgePort, "/")) return 1;
    std::this_thread::sleep_for(200ms);  // the bridge takes the page on its next turn
    const Run node = Measure(bridge.pid(), page, board, seconds, rate, same);
    Print("Node bridge, its page:", "cpu_node_s_per_mb", node);
    intact = intact && node.intact;
    if (node.CpuPerMegabyte() > 0) {
      std::printf("service / bridge: /ws/device %.2f, /ws/code %.2f (target at most 0.33)\n",
                  device.CpuPerMegabyte() / node.CpuPerMegabyte(), code.CpuPerMegabyte() / node.CpuPerMegabyte());
    }
  }
  return intact ? 0 : 2;
}
