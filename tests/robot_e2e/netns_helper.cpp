// Runs one side of the namespace tests, inside a namespace:
//   host PORT UDP_ADDRESS UDP_PORT BODY
//       the stand-in robot on 0.0.0.0:PORT answering BODY, and a UDP listener
//       on UDP_ADDRESS:UDP_PORT; prints "ready", then every request and
//       datagram as it comes, until it is ended.
//   page PORT ANSWER_SECONDS MESSAGE...
//       a page on ws://127.0.0.1:PORT/ws/ipal that sends each MESSAGE and
//       prints the answer that follows it (or that none came).
// Times are the system's monotonic clock in milliseconds, so that the test
// can compare them with its own.

#include <boost/algorithm/hex.hpp>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "robot/stand_in_robot.h"
#include "robot/udp_listener.h"
#include "support/client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long Ms(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  boost::algorithm::hex(bytes.begin(), bytes.end(), std::back_inserter(hex));
  return hex.empty() ? "-" : hex;
}

int RunHost(char** args) {
  mervox::testing::StandInRobot robot("0.0.0.0", static_cast<std::uint16_t>(std::stoi(args[0])));
  robot.Reply(200, args[3]);
  mervox::testing::UdpListener listener(args[1], static_cast<std::uint16_t>(std::stoi(args[2])));
  std::cout << "ready" << std::endl;
  std::size_t requests_seen = 0;
  std::size_t datagrams_seen = 0;
  // Ended by the test with a signal.
  while (true) {
    const auto requests = robot.Requests();
    for (; requests_seen < requests.size(); ++requests_seen) {
      const auto& r = requests[requests_seen];
      std::cout << "http " << Ms(r.at) << ' ' << Hex(r.line) << ' ' << Hex(r.head) << std::endl;
    }
    const auto datagrams = listener.Datagrams();
    for (; datagrams_seen < datagrams.size(); ++datagrams_seen) {
      const auto& d = datagrams[datagrams_seen];
      std::cout << "udp " << Ms(d.at) << ' ' << d.from.address().to_string() << ' ' << d.from.port() << ' '
                << Hex(d.bytes) << std::endl;
    }
    std::this_thread::sleep_for(20ms);
  }
}

int RunPage(int count, char** args) {
  const auto port = static_cast<std::uint16_t>(std::stoi(args[0]));
  const auto answer_limit = std::chrono::seconds(std::stoi(args[1]));
  mervox::testing::WsClient page;
  // The service comes up in the background; give it a moment.
  bool connected = false;
  for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
    try {
      connected = page.Connect(port, "/ws/ipal");
    } catch (const std::exception&) {
      connected = false;
    }
    if (!connected) std::this_thread::sleep_for(100ms);
  }
  if (!connected) {
    std::cout << "no connection" << std::endl;
    return 1;
  }
  for (int i = 2; i < count; ++i) {
    std::cout << "sent " << Ms(Clock::now()) << std::endl;
    if (!page.Send(args[i])) {
      std::cout << "send failed" << std::endl;
      return 1;
    }
    std::optional<mervox::testing::WsClient::Message> answer = page.Receive(answer_limit);
    if (answer) {
      std::cout << "answer " << Ms(Clock::now()) << ' ' << (answer->text ? "text " : "binary ") << Hex(answer->data)
                << std::endl;
    } else {
      std::cout << "none " << Ms(Clock::now()) << std::endl;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "host" && argc == 6) return RunHost(argv + 2);
  if (mode == "page" && argc >= 4) return RunPage(argc - 2, argv + 2);
  std::cerr << "usage: host PORT UDP_ADDRESS UDP_PORT BODY | page PORT ANSWER_SECONDS MESSAGE...\n";
  return 2;
}
