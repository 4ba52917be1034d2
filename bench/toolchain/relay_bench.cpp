// Measures the tool output relay: a stand-in builder prints 200,000 lines as
// fast as it can; the page sends "compile" on /ws/code and the clock stops
// when the final reply arrives. Every line is checked, in order. The same
// tool writing to /dev/null is the baseline. The fair limit is a plain byte
// copy of the same output from the tool's pipe to a loopback TCP socket read
// by a plain TCP reader, with as many threads as the page's path (a pipe
// reader, a sender, the reader) and no framing. Also: pages connecting to
// and leaving /ws/code, one after the other (open, closing handshake).
//
// Usage: toolchain_relay_bench [LINES] [ROUNDS] [CYCLES]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "app/service.h"
#include "support/blocking_page.h"
#include "support/plain_copy.h"
#include "support/child_process.h"
#include "toolchain/cmd.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/console.h"

namespace {

// The node program (posix_spawn does not search PATH).
std::string NodeExecutable() {
  const char* node = std::getenv("MERVOX_NODE");
  return node && *node ? node : "/usr/bin/node";
}

using Clock = std::chrono::steady_clock;
using mervox::testing::TempDir;
using mervox::bench::BlockingPage;

std::string Line(long i) { return "line " + std::to_string(i) + " of the tool output, as a builder writes it"; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One "compile" from a page on `path`: seconds until the final reply, or a
// negative number when a line is missing or wrong.
double RelayRound(std::uint16_t port, const std::string& path, long lines) {
  BlockingPage page;
  if (!page.Connect(port, path)) {
    std::fprintf(stderr, "cannot connect to %s\n", path.c_str());
    return -1;
  }
  // Made before the clock starts, so that checking costs the page little.
  std::vector<std::string> expected;
  expected.reserve(lines + 1);
  for (long i = 1; i <= lines + 1; ++i) expected.push_back(mervox::Base64Encode(i <= lines ? Line(i) : "Compile Failed!"));
  const auto start = Clock::now();
  page.Send(R"({"cmd":"compile","data":""})");
  for (long i = 1; i <= lines + 1; ++i) {
    auto message = page.Receive();
    if (!message || *message != expected[i - 1]) {
      std::fprintf(stderr, "line %ld missing or wrong: %s\n", i, message ? message->substr(0, 80).c_str() : "(none)");
      return -1;
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The plain copy: the tool's output read from its pipe in 4 KiB pieces by
// one thread, handed to a sender thread that writes it to a loopback TCP
// socket, and read by a plain TCP reader that counts the lines. Seconds until
// the reader has every byte, or a negative number when lines are missing.
double PlainCopyRound(const std::filesystem::path& dir, long lines) {
  const auto start = Clock::now();
  const std::string command = "cd '" + dir.string() + "' && exec arduino/arduino-builder";
  FILE* tool = ::popen(command.c_str(), "r");
  if (tool == nullptr) return -1;
  long seen = 0;
  mervox::bench::CopyThroughLoopback(
      mervox::bench::SocketWriter::kSenderThread, 4096, [&](char* buffer, std::size_t size) { return ::read(::fileno(tool), buffer, size); },
      [&](const char* bytes, std::size_t n) {
        seen += std::count(bytes, bytes + n, '\n');
        return true;
      });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::pclose(tool);
  if (seen != lines) {
    std::fprintf(stderr, "plain copy: %ld of %ld lines\n", seen, lines);
    return -1;
  }
  return seconds;
}

// Milliseconds per page that connects to `path` and leaves again with the
// closing handshake, or a negative number when one fails.
double ChurnCycle(std::uint16_t port, const std::string& path, int cycles) {
  const auto start = Clock::now();
  for (int i = 0; i < cycles; ++i) {
    BlockingPage page;
    if (!page.Connect(port, path) || !page.Close()) {
      std::fprintf(stderr, "cycle %d on %s failed\n", i, path.c_str());
      return -1;
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / cycles;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 200000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int cycles = argc > 3 ? std::atoi(argv[3]) : 1000;

  TempDir dir("mervox relay bench");
  const std::filesystem::path tool = dir.path() / "arduino/arduino-builder";
  std::filesystem::create_directories(tool.parent_path());
  std::ofstream(tool) << "#!/bin/sh\nexec seq -f 'line %.0f of the tool output, as a builder writes it' 1 "
                      << lines << "\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);

  // Baseline: the same tool, its output thrown away.
  std::vector<double> baseline;
  const std::string command = "cd '" + dir.path().string() + "' && arduino/arduino-builder > /dev/null";
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "the stand-in tool failed\n");
      return 1;
    }
    baseline.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }


  // The runner alone: the tool's lines through the pipes, the line reader
  // and the run's queue to a line handler that only checks them.
  std::vector<double> runner;
  for (int r = 0; r < rounds; ++r) {
    long seen = 0;
    bool in_order = true;
    const auto start = Clock::now();
    mervox::toolchain::RelayLoop(dir.path(), {"arduino/arduino-builder"}, [&](std::string_view line) {
      in_order = in_order && line == Line(++seen);
    });
    runner.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (seen != lines || !in_order) {
      std::fprintf(stderr, "runner round %d: %ld of %ld lines, in order: %d\n", r, seen, lines, in_order);
      return 1;
    }
  }

  mervox::Console console([](std::string_view) {});
  mervox::app::ServiceOptions options;
  options.port = 0;
  options.workdir = dir.path();
  mervox::app::Service service(options, console);
  if (mervox::Status started = service.Start(); !started.ok()) {
    std::fprintf(stderr, "%s\n", started.message().c_str());
    return 1;
  }

  // The plain copy and the relay take turns, so that a swing of the
  // machine's speed meets both alike; the ratio is the median of the rounds'.
  std::vector<double> plain, relay, ratios;
  for (int r = 0; r < rounds; ++r) {
    const double copied = PlainCopyRound(dir.path(), lines);
    if (copied < 0) return 1;
    plain.push_back(copied);
    const double seconds = RelayRound(service.port(), "/ws/code", lines);
    if (seconds < 0) return 1;
    relay.push_back(seconds);
    ratios.push_back(seconds / copied);
  }
  std::vector<double> churn;
  for (int r = 0; r < rounds; ++r) {
    const double ms = ChurnCycle(service.port(), "/ws/code", cycles);
    if (ms < 0) return 1;
    churn.push_back(ms);
  }
  service.Stop();

  // The same idea as a small Node bridge (npm ws), when the bench script
  // has installed it: MERVOX_NODE_BRIDGES names the folder of the bridges.
  std::vector<double> node, node_churn;
  if (const char* bridges = std::getenv("MERVOX_NODE_BRIDGES")) {
    mervox::testing::ChildProcess bridge({NodeExecutable(), std::string(bridges) + "/relay_bridge.js", dir.path().string(), "20201"},
                                         dir.path(), {}, dir.path() / "node.log");
    if (!bridge.WaitForOutput("ready", std::chrono::seconds(20))) {
      std::fprintf(stderr, "node bridge: %s\n", bridge.Output().c_str());
      return 1;
    }
    for (int r = 0; r < rounds; ++r) {
      const double seconds = RelayRound(20201, "/", lines);
      if (seconds < 0) return 1;
      node.push_back(seconds);
    }
    for (int r = 0; r < rounds; ++r) {
      const double ms = ChurnCycle(20201, "/", cycles);
      if (ms < 0) return 1;
      node_churn.push_back(ms);
    }
  }

  const double base = Median(baseline), run = Median(runner), through = Median(relay);
  std::printf("lines: %ld, rounds: %d (medians)\n", lines, rounds);
  std::printf("tool to /dev/null:       %.3f s (%.0f lines/s)\n", base, lines / base);
  std::printf("runner to a handler:     %.3f s (%.0f lines/s)\n", run, lines / run);
  std::printf("relayed to the page:     %.3f s (%.0f lines/s)\n", through, lines / through);
  std::printf("runner / baseline:       %.1fx\n", run / base);
  std::printf("relay / baseline:        %.1fx\n", through / base);
  const double copy = Median(plain);
  std::printf("plain copy pipe -> TCP:  %.3f s (%.0f lines/s)\n", copy, lines / copy);
  std::printf("relay / plain copy:      %.2fx\n", through / copy);
  std::printf("RESULT relay_plain_copy_s %.4f\n", copy);
  std::printf("RESULT relay_plain_copy_ratio %.2f\n", Median(ratios));
  std::printf("lost lines:              0\n");
  std::printf("connect/close on /ws/code: %.3f ms a cycle (%d cycles)\n", Median(churn), cycles);
  std::printf("RESULT churn_service_ms %.4f\n", Median(churn));
  std::printf("RESULT relay_tool_s %.4f\nRESULT relay_runner_s %.4f\nRESULT relay_service_s %.4f\n", base, run, through);
  if (!node.empty()) {
    const double n = Median(node);
    std::printf("node bridge (ws):        %.3f s (%.0f lines/s)\n", n, lines / n);
    std::printf("RESULT relay_node_s %.4f\n", n);
    std::printf("node bridge connect/close: %.3f ms a cycle\n", Median(node_churn));
    std::printf("RESULT churn_node_ms %.4f\n", Median(node_churn));
  }
  return 0;
}
