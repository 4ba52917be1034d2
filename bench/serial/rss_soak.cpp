// Resident memory of the real executable over a long run on the serial path:
// a pseudo-terminal board writes numbered 64-byte lines at a steady rate to
// the /ws/code page for MINUTES, and the service's VmRSS (and its heap, from
// /proc/PID/smaps_rollup's anonymous memory) is sampled every SAMPLE seconds.
// Prints each sample, then the growth per minute over each half of the run:
// memory that levels off grows in the first half and stops in the second.
// The page checks that every line arrives, in order.
//
// The real executable listens on the service's fixed port and keeps its
// single-instance rule, so run this only inside private namespaces, as
// bench/soak.sh does.
//
//   serial_rss_soak SERVICE_EXECUTABLE [MINUTES=30] [BYTES_PER_SECOND=100000] [SAMPLE_SECONDS=60]

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

constexpr std::uint16_t kServicePort = 20190;
constexpr std::size_t kLineLength = 64;

std::string Line(std::size_t n) {
  std::string line = std::to_string(n) + " ";
  line.resize(kLineLength - 1, 'x');
  return line + "\n";
}

// A "Name:   123 kB" field of a /proc file, in KiB; -1 when missing.
long Field(const std::string& path, const std::string& name) {
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

struct Sample {
  double minutes;
  long rss_kib;
  long anonymous_kib;
};

double Slope(const std::vector<Sample>& samples, std::size_t from, std::size_t to) {
  if (to <= from || samples[to].minutes <= samples[from].minutes) return 0;
  return (samples[to].rss_kib - samples[from].rss_kib) / (samples[to].minutes - samples[from].minutes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: serial_rss_soak SERVICE_EXECUTABLE [MINUTES] [BYTES_PER_SECOND] [SAMPLE_SECONDS]\n");
    return 2;
  }
  const std::string executable = argv[1];
  const double minutes = argc > 2 ? std::atof(argv[2]) : 30;
  const double rate = argc > 3 ? std::atof(argv[3]) : 100000;
  const double sample_seconds = argc > 4 ? std::atof(argv[4]) : 60;

  mervox::testing::Workdir workdir;
  mervox::testing::Pty board;
  workdir.LinkPort("COM3", board.slave_path());
  mervox::testing::ChildProcess service({executable}, workdir.path(), {}, workdir.path() / "service.log");
  if (!service.started() || !mervox::testing::WaitListening(kServicePort, 10s)) {
    std::fprintf(stderr, "the service did not start: %s\n", service.Output().c_str());
    return 1;
  }
  if (mervox::testing::PostForm(kServicePort, "/device/serial/open", R"({"port":"COM3","baud":"115200"})").body !=
      "open port success") {
    return 1;
  }
  mervox::bench::BlockingPage page;
  if (!page.Connect(kServicePort, "/ws/code") || !service.WaitForOutput("WSCode WebSocket connected.", 5s)) return 1;

  const std::string status = "/proc/" + std::to_string(service.pid()) + "/status";
  const std::string rollup = "/proc/" + std::to_string(service.pid()) + "/smaps_rollup";
  const std::size_t total_lines = static_cast<std::size_t>(minutes * 60 * rate / kLineLength);
  const auto start = Clock::now();
  std::thread writer([&] {
    std::size_t sent = 0;
    std::string batch;
    while (sent < total_lines) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const std::size_t due = std::min(total_lines, static_cast<std::size_t>(elapsed * rate / kLineLength) + 1);
      batch.clear();
      for (; sent < due; ++sent) batch += Line(sent);
      if (!batch.empty()) board.Send(batch);
      std::this_thread::sleep_for(1ms);
    }
  });

  std::vector<Sample> samples;
  auto take_sample = [&] {
    const double at = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    samples.push_back({at, Field(status, "VmRSS"), Field(rollup, "Anonymous")});
    std::printf("%7.2f min  VmRSS %6ld KiB  anonymous %6ld KiB\n", at, samples.back().rss_kib,
                samples.back().anonymous_kib);
    std::fflush(stdout);
  };
  take_sample();
  auto next_sample = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sample_seconds));

  // The page checks every line as it comes, keeping only the unfinished one.
  std::size_t expected_line = 0;
  std::string pending;
  bool intact = true;
  while (expected_line < total_lines && intact) {
    auto message = page.Receive();
    if (!message) {
      intact = false;
      break;
    }
    pending += mervox::bench::Base64Decode(*message);
    std::size_t at = 0;
    while (pending.size() - at >= kLineLength) {
      if (pending.compare(at, kLineLength, Line(expected_line)) != 0) intact = false;
      ++expected_line;
      at += kLineLength;
    }
    pending.erase(0, at);
    if (Clock::now() >= next_sample) {
      take_sample();
      next_sample += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sample_seconds));
    }
  }
  take_sample();
  writer.join();
  page.Close();
  service.Signal(SIGTERM);
  (void)service.WaitExit(5s);

  const std::size_t last = samples.size() - 1, middle = last / 2;
  std::printf("board at %.0f B/s to /ws/code for %.1f min: %zu lines %s\n", rate, minutes, expected_line,
              intact ? "intact" : "LOST OR CHANGED");
  std::printf("VmRSS %ld -> %ld KiB; growth %.1f KiB/min in the first half, %.1f KiB/min in the second\n",
              samples.front().rss_kib, samples.back().rss_kib, Slope(samples, 0, middle), Slope(samples, middle, last));
  std::printf("RESULT rss_growth_second_half_kib_per_min %.2f\n", Slope(samples, middle, last));
  return intact ? 0 : 2;
}
