// How fast what a board prints reaches a /ws/device page, against how fast a
// plain reader drains the same pseudo-terminal; how long a line takes from
// the board's line feed to the page; and how long a page's line takes to
// reach a board that prints nothing ("send-data" on /ws/code, a message on
// /ws/device, and the Node bridge).
//
//   serial_pump_bench [megabytes=16] [line_length=64] [latency_rounds=200] [throughput_rounds=5]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "app/service.h"
#include "http/page_connections.h"
#include "platform/serial_port.h"
#include "serial/port_session.h"
#include "serial/pty.h"
#include "serial/workdir.h"
#include "support/blocking_page.h"
#include "support/plain_copy.h"
#include "support/child_process.h"
#include "support/client.h"
#include "util/console.h"

namespace {

// The node program (posix_spawn does not search PATH).
std::string NodeExecutable() {
  const char* node = std::getenv("MERVOX_NODE");
  return node && *node ? node : "/usr/bin/node";
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mervox::testing::Pty;

// Numbered lines, so that a lost or doubled byte shows.
std::string MakeData(std::size_t bytes, std::size_t line_length) {
  std::string data;
  data.reserve(bytes + line_length);
  for (std::size_t n = 0; data.size() < bytes; ++n) {
    std::string line = std::to_string(n) + " ";
    line.resize(line_length - 1, 'x');
    data += line + "\n";
  }
  data.resize(bytes);
  data.back() = '\n';
  return data;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void SendInBlocks(Pty& board, const std::string& data) {
  constexpr std::size_t kBlock = 64 * 1024;
  for (std::size_t at = 0; at < data.size(); at += kBlock) board.Send(std::string_view(data).substr(at, kBlock));
}

// The port's asynchronous reads, one at a time, run on the calling thread:
// each read runs the strand's io_context until it completes, so a reader
// built on it has no thread but its own, as the pump's I/O thread.
class ReadsOnThisThread {
 public:
  explicit ReadsOnThisThread(mervox::platform::SerialPort& port) : port_(port) {}
  // Closes the port on the strand, which lets go of its reader there.
  ~ReadsOnThisThread() {
    boost::asio::post(strand_, [this] { port_.Close(); });
    io_.restart();
    io_.run();
  }

  // The bytes read (never 0), or the error that ended the read. A board
  // silent for `silence` (bytes lost on the way) closes the port, which ends
  // the read as closed.
  mervox::Result<std::size_t> Read(char* buffer, std::size_t size, Clock::duration silence = 2s) {
    std::optional<mervox::Result<std::size_t>> outcome;
    boost::asio::post(strand_, [&] {
      port_.AsyncRead(strand_, buffer, size, [&](mervox::Result<std::size_t> n) { outcome = std::move(n); });
    });
    io_.restart();
    const auto deadline = Clock::now() + silence;
    while (!outcome && io_.run_one_until(deadline) > 0) {
    }
    if (!outcome) {
      boost::asio::post(strand_, [this] { port_.Close(); });
      io_.restart();
      while (!outcome && io_.run_one() > 0) {
      }
    }
    if (!outcome) return mervox::Error{mervox::ErrorCode::kFailed, "the read never completed"};
    return std::move(*outcome);
  }

 private:
  mervox::platform::SerialPort& port_;
  boost::asio::io_context io_{1};
  const mervox::platform::ReadStrand strand_ =
      boost::asio::make_strand(boost::asio::any_io_executor(io_.get_executor()));
};

// A plain reader: the platform port, reads of `read_size` bytes, nothing else.
double RawRate(const std::filesystem::path& workdir, Pty& board, const std::string& data, std::size_t read_size) {
  auto port = mervox::platform::OpenSerialPort(workdir, "COM3", 115200);
  if (!port.ok()) {
    std::fprintf(stderr, "raw open failed: %s\n", port.message().c_str());
    std::exit(1);
  }
  std::vector<char> buffer(read_size);
  std::size_t got = 0;
  const auto start = Clock::now();
  std::thread writer([&] { SendInBlocks(board, data); });
  {
    ReadsOnThisThread reads(**port);
    while (got < data.size()) {
      auto n = reads.Read(buffer.data(), buffer.size());
      if (!n.ok()) break;
      got += *n;
    }
  }
  const double rate = got / Seconds(Clock::now() - start);
  writer.join();
  if (got != data.size()) std::fprintf(stderr, "raw reader got %zu of %zu bytes\n", got, data.size());
  return rate;
}

// The fair limit for the page's path: a plain byte copy with as many threads
// (one that reads what the pump reads, 1 KiB at most, and writes it to a
// loopback TCP socket, as the pump's I/O thread does; a plain TCP reader),
// no framing, no chunk rule, no text conversion.
double PlainCopyRate(const std::filesystem::path& workdir, Pty& board, const std::string& data) {
  auto port = mervox::platform::OpenSerialPort(workdir, "COM3", 115200);
  if (!port.ok()) {
    std::fprintf(stderr, "plain copy open failed: %s\n", port.message().c_str());
    std::exit(1);
  }
  const auto start = Clock::now();
  std::thread writer([&] { SendInBlocks(board, data); });
  std::size_t read_total = 0, got = 0;
  // Made, used and closed on the copy's reading thread.
  std::optional<ReadsOnThisThread> reads;
  mervox::bench::CopyThroughLoopback(
      mervox::bench::SocketWriter::kReader, mervox::serial::PortSession::kChunkSize,
      [&](char* buffer, std::size_t size) -> long {
        if (!reads) reads.emplace(**port);
        if (read_total >= data.size()) {
          reads.reset();
          return 0;
        }
        auto n = reads->Read(buffer, size);
        if (!n.ok()) return 0;
        read_total += *n;
        return static_cast<long>(*n);
      },
      [&](const char*, std::size_t n) {
        got += n;
        return got < data.size();
      });
  reads.reset();
  const double rate = got / Seconds(Clock::now() - start);
  writer.join();
  if (got != data.size()) std::fprintf(stderr, "plain copy got %zu of %zu bytes\n", got, data.size());
  return rate;
}

struct PumpResult {
  double rate = 0;
  bool intact = false;
  std::size_t messages = 0;
};

PumpResult PumpRate(mervox::bench::BlockingPage& page, Pty& board, const std::string& data, bool base64 = false) {
  std::string got;
  got.reserve(data.size());
  std::size_t messages = 0;
  const auto start = Clock::now();
  std::thread writer([&] { SendInBlocks(board, data); });
  while (got.size() < data.size()) {
    auto message = page.Receive();
    if (!message) break;
    got += base64 ? mervox::bench::Base64Decode(*message) : *message;
    ++messages;
  }
  PumpResult result{got.size() / Seconds(Clock::now() - start), got == data, messages};
  writer.join();
  return result;
}

// The page's side alone: 1 KiB text messages written straight into the
// /ws/device page's connection, as the pump writes its chunks, without any serial port.
double SlotWriteRate(mervox::http::PageConnections& connections, mervox::bench::BlockingPage& page, std::size_t bytes) {
  const std::string chunk(mervox::serial::PortSession::kChunkSize - 1, 's');
  const std::string message = chunk + "\n";
  const std::size_t count = bytes / message.size();
  const auto start = Clock::now();
  std::thread writer([&] {
    for (std::size_t i = 0; i < count; ++i) connections.Send(mervox::pages::Page::kDevice, message);
  });
  std::size_t got = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto received = page.Receive();
    if (!received) break;
    got += received->size();
  }
  const double rate = got / Seconds(Clock::now() - start);
  writer.join();
  return rate;
}

std::vector<double> Latencies(mervox::bench::BlockingPage& page, Pty& board, int rounds) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_for(5ms);
    const std::string line = "ping " + std::to_string(i) + "\n";
    const auto sent = Clock::now();
    board.Send(line);
    auto message = page.Receive();
    if (!message || *message != line) {
      std::fprintf(stderr, "latency round %d: unexpected answer\n", i);
      continue;
    }
    ms.push_back(Seconds(Clock::now() - sent) * 1000.0);
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// From the page's message to the last byte of its line at the board.
template <class SendLine>
std::vector<double> WriteLatencies(Pty& board, int rounds, const std::string& tag, SendLine send_line) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const std::string text = tag + std::to_string(i);
    const auto sent = Clock::now();
    if (!send_line(text)) break;
    const std::string got = board.Receive(text.size() + 1, 5s);
    if (got != text + "\n") {
      std::fprintf(stderr, "%s round %d: the board got \"%s\"\n", tag.c_str(), i, got.c_str());
      continue;
    }
    ms.push_back(Seconds(Clock::now() - sent) * 1000.0);
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

void PrintLatency(const char* what, const char* key, const std::vector<double>& ms) {
  if (ms.empty()) return;
  const double median = ms[ms.size() / 2], p99 = ms[ms.size() * 99 / 100];
  std::printf("%s: median %.3f ms, p99 %.3f ms, max %.3f ms (%zu lines)\n", what, median, p99, ms.back(), ms.size());
  std::printf("RESULT %s_median_ms %.3f\nRESULT %s_p99_ms %.3f\n", key, median, key, p99);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string Figures(const std::vector<double>& values, double scale) {
  std::string text;
  for (double v : values) text += (text.empty() ? "" : " / ") + std::to_string(v * scale).substr(0, 5);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const std::size_t line_length = argc > 2 ? std::max<std::size_t>(2, std::strtoul(argv[2], nullptr, 10)) : 64;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
  const int throughput_rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const std::string data = MakeData(megabytes << 20, line_length);

  mervox::testing::Workdir workdir;
  Pty board;
  workdir.LinkPort("COM3", board.slave_path());

  const double raw = RawRate(workdir.path(), board, data, 64 * 1024);
  const double raw_1k = RawRate(workdir.path(), board, data, mervox::serial::PortSession::kChunkSize);

  // The page's connect line tells that the service holds it in its slot.
  std::atomic<bool> page_held{false};
  mervox::Console console([&](std::string_view text) {
    if (text == "WsScratch WebSocket connected.\n" || text == "WSCode WebSocket connected.\n") page_held = true;
  });
  mervox::app::ServiceOptions options;
  options.port = 0;
  options.workdir = workdir.path();
  mervox::app::Service service(options, console);
  if (!service.Start().ok()) return 1;
  const auto connect_page = [&](mervox::bench::BlockingPage& page, const char* path) {
    page_held = false;
    if (!page.Connect(service.port(), path)) return false;
    while (!page_held) std::this_thread::sleep_for(1ms);
    return mervox::testing::PostForm(service.port(), "/device/serial/open", R"({"port":"COM3","baud":"115200"})")
               .body == "open port success";
  };
  const auto close_port = [&] { mervox::testing::PostForm(service.port(), "/device/serial/close", "{}"); };

  // The plain copy and each page take turns, so that a swing of the
  // machine's speed meets all three alike; the ratios are each round's.
  std::vector<double> plain_rates, device_rates, code_rates, device_ratios, code_ratios;
  bool intact = true;
  PumpResult pump;
  for (int round = 0; round < throughput_rounds; ++round) {
    const double plain_copy = PlainCopyRate(workdir.path(), board, data);
    mervox::bench::BlockingPage device_page;
    if (!connect_page(device_page, "/ws/device")) return 1;
    pump = PumpRate(device_page, board, data);
    close_port();
    device_page.Close();

    // The code page alone: the same bytes, each chunk one base64 message.
    mervox::bench::BlockingPage code_page;
    if (!connect_page(code_page, "/ws/code")) return 1;
    const PumpResult code_pump = PumpRate(code_page, board, data, true);
    close_port();
    code_page.Close();

    intact = intact && pump.intact && code_pump.intact;
    plain_rates.push_back(plain_copy);
    device_rates.push_back(pump.rate);
    code_rates.push_back(code_pump.rate);
    device_ratios.push_back(pump.rate / plain_copy);
    code_ratios.push_back(code_pump.rate / plain_copy);
  }

  mervox::bench::BlockingPage page;
  if (!connect_page(page, "/ws/device")) return 1;
  const double slot_rate = SlotWriteRate(service.context().page_connections, page, data.size());
  const std::vector<double> latency = Latencies(page, board, rounds);

  // Page to a silent board: nothing is read from it but these lines.
  const std::vector<double> device_write = WriteLatencies(board, 1000, "w", [&](const std::string& text) {
    return page.Send(text);
  });
  page.Close();

  mervox::bench::BlockingPage code_page;
  if (!connect_page(code_page, "/ws/code")) return 1;
  const std::vector<double> code_write = WriteLatencies(board, 1000, "c", [&](const std::string& text) {
    return code_page.Send(R"({"cmd":"send-data","data":")" + text + R"("})");
  });
  code_page.Close();
  service.Stop();

  // The same path through a small Node bridge (npm serialport and ws), when
  // the bench script has installed it: MERVOX_NODE_BRIDGES names the folder.
  std::optional<PumpResult> node;
  std::vector<double> node_write;
  if (const char* bridges = std::getenv("MERVOX_NODE_BRIDGES")) {
    mervox::testing::ChildProcess bridge({NodeExecutable(), std::string(bridges) + "/serial_bridge.js", board.slave_path(), "20200"},
                                         workdir.path(), {}, workdir.path() / "node.log");
    if (!bridge.WaitForOutput("ready", 20s)) {
      std::fprintf(stderr, "node bridge: %s\n", bridge.Output().c_str());
      return 1;
    }
    mervox::bench::BlockingPage node_page;
    if (!node_page.Connect(20200, "/")) return 1;
    std::this_thread::sleep_for(200ms);
    node = PumpRate(node_page, board, data);
    node_write = WriteLatencies(board, 1000, "n", [&](const std::string& text) { return node_page.Send(text); });
  }

  std::printf("data: %zu MiB in %zu-byte lines\n", megabytes, line_length);
  std::printf("plain reader, 64 KiB reads: %7.1f MB/s\n", raw / 1e6);
  std::printf("plain reader, 1 KiB reads:  %7.1f MB/s\n", raw_1k / 1e6);
  std::printf("%d rounds, each: the plain copy, then the /ws/device page, then the /ws/code page\n", throughput_rounds);
  std::printf("plain copy pty -> TCP:      %7.1f MB/s median  (1 KiB reads written to TCP by the reading thread, a TCP reader; %s)\n",
              Median(plain_rates) / 1e6, Figures(plain_rates, 1e-6).c_str());
  std::printf("pump to /ws/device:         %7.1f MB/s median  (%s; %.3f of the 1 KiB reader)\n",
              Median(device_rates) / 1e6, Figures(device_rates, 1e-6).c_str(), Median(device_rates) / raw_1k);
  std::printf("  /ws/device page / plain copy: median %.2f (%s; target >= 0.8)\n", Median(device_ratios),
              Figures(device_ratios, 1).c_str());
  std::printf("pump to /ws/code:           %7.1f MB/s median  (%s)\n", Median(code_rates) / 1e6,
              Figures(code_rates, 1e-6).c_str());
  std::printf("  /ws/code page / plain copy:   median %.2f (%s; target >= 0.8)\n", Median(code_ratios),
              Figures(code_ratios, 1).c_str());
  std::printf("%s\n", intact ? "every byte arrived in order, every round" : "DATA LOST OR CHANGED");
  std::printf("messages to the page: %zu, %.0f bytes each on average\n", pump.messages,
              pump.messages ? static_cast<double>(data.size()) / pump.messages : 0.0);
  std::printf("1 KiB messages written straight to the slot, no port: %.1f MB/s\n", slot_rate / 1e6);
  if (!latency.empty()) {
    std::printf("line feed to page:  median %.3f ms, p99 %.3f ms, max %.3f ms (%zu lines)\n",
                latency[latency.size() / 2], latency[latency.size() * 99 / 100], latency.back(), latency.size());
  }
  PrintLatency("/ws/device message to a silent board", "write_device", device_write);
  PrintLatency("\"send-data\" to a silent board      ", "write_send_data", code_write);
  PrintLatency("Node bridge message to the board   ", "write_node", node_write);
  std::printf("RESULT serial_plain_64k %.0f\nRESULT serial_plain_1k %.0f\nRESULT serial_service %.0f\n", raw, raw_1k,
              Median(device_rates));
  std::printf("RESULT serial_plain_copy %.0f\nRESULT serial_code %.0f\n", Median(plain_rates), Median(code_rates));
  std::printf("RESULT serial_device_ratio %.3f\nRESULT serial_code_ratio %.3f\n", Median(device_ratios),
              Median(code_ratios));
  if (node) {
    std::printf("node bridge to its page:    %7.1f MB/s  (%s)\n", node->rate / 1e6,
                node->intact ? "every byte arrived in order" : "DATA LOST OR CHANGED");
    std::printf("RESULT serial_node %.0f\n", node->rate);
  }
  return intact ? 0 : 2;
}
