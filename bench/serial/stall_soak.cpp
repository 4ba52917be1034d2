// A code page that stops reading (a frozen tab) beside a block-editor page
// that reads, while a board prints numbered 64-byte lines at 115200 baud:
// whether the block-editor page loses a line, when the service closed the
// code page (its queue and socket buffers fill first), and the longest wait
// between two of the block-editor page's messages (the board is held back
// while the code page's queue stays full, up to the stall limit).
//
//   serial_stall_soak [seconds=300] [code_page_receive_buffer=0 (the system's)]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/service.h"
#include "serial/pty.h"
#include "serial/workdir.h"
#include "support/client.h"
#include "support/slow_page.h"
#include "util/console.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
  const int receive_buffer = argc > 2 ? std::atoi(argv[2]) : 0;
  mervox::testing::Workdir workdir;
  mervox::testing::Pty board;
  workdir.LinkPort("COM3", board.slave_path());
  std::atomic<int> connected{0};
  mervox::Console console([&](std::string_view text) {
    if (text.ends_with("WebSocket connected.\n")) ++connected;
  });
  mervox::app::ServiceOptions options;  // the real stall limit
  options.port = 0;
  options.workdir = workdir.path();
  mervox::app::Service service(options, console);
  if (!service.Start().ok()) return 1;

  mervox::testing::WsClient device_page;
  mervox::testing::SlowPage code_page;
  if (!device_page.Connect(service.port(), "/ws/device") || !code_page.Connect(service.port(), "/ws/code", receive_buffer)) return 1;
  while (connected < 2) std::this_thread::sleep_for(1ms);
  if (mervox::testing::PostForm(service.port(), "/device/serial/open", R"({"port":"COM3","baud":"115200"})").body !=
      "open port success") {
    return 1;
  }

  const auto start = Clock::now();
  const int lines = seconds * 11520 / 64;
  std::atomic<int> printed{0};
  std::thread printer([&] {
    for (int i = 0; i < lines; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(64LL * 1000000 / 11520) * i);
      std::string line = std::to_string(i) + ":";
      line.resize(63, 'p');
      line += "\n";
      board.Send(line);
      printed = i + 1;
    }
  });

  std::string pending;
  int next = 0, lost_at = -1;
  double code_page_closed_at = -1, longest_wait = 0;
  auto last_message = Clock::now();
  while (next < lines && lost_at < 0) {
    std::optional<mervox::testing::WsClient::Message> message = device_page.Receive(30s);
    if (code_page_closed_at < 0 && !service.context().page_connections.Get(mervox::pages::Page::kCode)) {
      code_page_closed_at = Seconds(Clock::now() - start);
    }
    if (!message) break;
    longest_wait = std::max(longest_wait, Seconds(Clock::now() - last_message));
    last_message = Clock::now();
    pending += message->data;
    for (std::size_t end; lost_at < 0 && (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      if (pending.substr(0, pending.find(':')) != std::to_string(next)) lost_at = next;
      ++next;
    }
  }
  const bool stream_stopped = next < lines && lost_at < 0;
  if (stream_stopped || lost_at >= 0) board.Hangup();  // lets a held-back printer end
  printer.join();
  std::printf("board: %d lines of 64 bytes at 115200 baud over %.0f s\n", printed.load(), Seconds(Clock::now() - start));
  std::printf("device page: %d lines in order; %s\n", lost_at >= 0 ? lost_at : next,
              lost_at >= 0 ? "a line was lost" : stream_stopped ? "its stream stopped" : "none lost");
  std::printf("code page closed by the service at %.1f s; longest wait between device page messages %.2f s\n",
              code_page_closed_at, longest_wait);
  service.Stop();
  return lost_at >= 0 || stream_stopped ? 1 : 0;
}
