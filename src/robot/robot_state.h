#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mervox::robot {

// Limits of one robot request, so that a robot that has gone away cannot hold
// the robot connection for long.
struct HttpLimits {
  std::chrono::milliseconds connect{3000};   // name lookup and TCP connect
  std::chrono::milliseconds exchange{10000};  // the whole request, connect included
};

// Where and how often the scan announces the service.
struct DiscoverySettings {
  std::string destination = "255.255.255.255";
  std::uint16_t port = 7612;
  std::chrono::milliseconds interval{2000};
  // The scan ends after this many announcements (and one more interval):
  // nothing reads an answer to the announcement, so nothing else ends it.
  int max_announcements = 5;
};

// Everything about the robot link that the service fixes and tests change.
struct RobotSettings {
  std::uint16_t port = 8080;
  // Where connect and disconnect go when the page gives no address.
  std::string default_address = "192.168.1.100";
  HttpLimits limits;
  // The wait that paces the motion commands.
  std::chrono::milliseconds pause{1000};
  DiscoverySettings discovery;
};

// The robot requests in flight, so that the service's stop can end them at
// once instead of waiting out each one's time limit. One for the service;
// each page's connection has its own below it, so that a page replaced by a
// newer one ends its own command (requests and pauses) and nobody else's.
class RequestStop {
 public:
  using Abort = std::function<void()>;
  explicit RequestStop(RequestStop* parent = nullptr);
  ~RequestStop();
  RequestStop(const RequestStop&) = delete;
  RequestStop& operator=(const RequestStop&) = delete;

  // Registers the request's `abort` for as long as it runs, here and in the
  // parent. False, and nothing registered, once either is stopped: the
  // request must not start.
  bool Enter(const Abort* abort);
  void Leave(const Abort* abort);
  // Aborts every request in flight, here and below; later ones are refused
  // and pauses end at once.
  void StopAll();
  bool stopped() const;
  // Waits for `duration`; false at once when stopped.
  bool Sleep(std::chrono::milliseconds duration);

 private:
  RequestStop* const parent_;
  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopped_ = false;
  std::vector<const Abort*> in_flight_;
  std::vector<RequestStop*> children_;
};

// What the service knows of the robot. It belongs to the service, not to a
// page's connection: an older connection still finishing a command and a newer
// one may use it at the same time, so every value is read and replaced whole
// under one lock.
class RobotState {
 public:
  explicit RobotState(RobotSettings settings = {});
  RobotState(const RobotState&) = delete;
  RobotState& operator=(const RobotState&) = delete;

  const RobotSettings& settings() const { return settings_; }

  std::string BotIP() const;
  void SetBotIP(std::string address);

  std::string BotInfoStr() const;
  void SetBotInfoStr(std::string info);

  // Waits for `duration`. Returns false at once when the service is shutting
  // down, so that pauses and scans do not hold up its end.
  bool Wait(std::chrono::milliseconds duration);
  bool ShuttingDown() const;
  // Also ends the robot requests in flight.
  void Shutdown();

  RequestStop& requests() { return requests_; }

 private:
  const RobotSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable shutdown_signal_;
  bool shutting_down_ = false;
  std::string bot_ip_;
  std::string bot_info_str_;
  RequestStop requests_;
};

}  // namespace mervox::robot
