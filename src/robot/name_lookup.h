#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "util/status.h"

namespace mervox::robot {

// One look-up of a robot's host name with the system's resolver, which
// never holds its caller past a time limit or a stop. The system's call
// (getaddrinfo) cannot be called off and may wait far longer than the robot
// page should (a name server that answers late or never), so it runs on a
// helper thread of its own that nobody waits for: the caller waits for the
// answer until its deadline or Cancel, then goes on without it, and the
// helper drops the answer when it comes. At most kMaxRunning helpers run at
// once, so such a name server cannot pile up threads.
class NameLookup {
 public:
  static constexpr int kMaxRunning = 8;

  NameLookup();
  ~NameLookup();
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // The addresses of `host`, for `port`, once. kTimedOut when no answer came
  // by `deadline`, kCancelled when cancelled, kNotFound when the name has no
  // address, kResourceExhausted when kMaxRunning look-ups wait already.
  Result<std::vector<boost::asio::ip::tcp::endpoint>> Run(std::string_view host, std::uint16_t port,
                                                          std::chrono::steady_clock::time_point deadline);

  // Ends a Run that waits, and refuses a later one; any thread.
  void Cancel();

 private:
  struct Answer;
  const std::shared_ptr<Answer> answer_;  // shared with the helper
};

}  // namespace mervox::robot
