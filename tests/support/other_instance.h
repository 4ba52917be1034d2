#pragma once

// Whether a service runs on this machine already: one of this session holds
// the instance lock, or one of any session (another user's, or a test's of
// another checkout) listens on 127.0.0.1:20190. Tests that start the real
// program on the machine's own network skip then, since the program would
// hand over to it and exit, or wait for the port.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/single_instance.h"
#include "platform/instance_lock.h"

namespace mervox::testing {

inline bool AnotherServiceRuns() {
  if (platform::TakeInstanceLock(app::kInstanceLockName).Is(ErrorCode::kBusy)) return true;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), 20190}, ec);
  return !ec;
}

}  // namespace mervox::testing
