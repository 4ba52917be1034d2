#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "platform/serial_port.h"
#include "serial/port_session.h"
#include "util/console.h"
#include "util/status.h"

namespace mervox::pages {
class Pages;
}

namespace mervox::serial {

// The service's one open serial port, held as a
// PortSession, and the operations the rest of the service performs on it.
// One lock, the serial lock, guards the slot; reads and writes on the port
// run outside it. Closing a port waits until the I/O thread has let go of
// its reader, so no operation of the link may run on that thread.
// A port that a page asks for: its name (COM3) and its rate as the page
// wrote it ("115200").
struct PortRequest {
  std::string_view name;
  std::string_view baud;
};

class SerialLink {
 public:
  // The silence after which a chunk without a line feed goes to the pages.
  static constexpr std::chrono::milliseconds kChunkSilence{1000};
  static constexpr int kFirstCandidate = 2;  // COM2
  static constexpr int kLastCandidate = 33;  // COM33

  // `workdir` is the installation folder that port names resolve against.
  // `pages` must outlive the link; pumps run on `io`, whose threads must run
  // until the link is gone. `console`, when given, gets one line for each
  // open that fails, with its cause.
  SerialLink(std::filesystem::path workdir, pages::Pages& pages, boost::asio::any_io_executor io,
             Console* console = nullptr);
  // Closes the held port and waits until every pump of this link has ended.
  // Never on one of io's threads.
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // The device endpoint's "open": closes the held port, opens the port
  // `request.name` at the rate in `request.baud` (decimal; anything else
  // counts as 0, which fails) and starts its pump. On failure, the pump's
  // included, no port is held.
  Status Open(const PortRequest& request);

  // Writes `text` and one line feed to the held port, at once, from the
  // caller's thread. kNotFound when no port is open; no other failure has
  // that code.
  Status WriteLine(std::string_view text);
  static constexpr std::string_view kNoPortOpen = "no port open";
  static bool IsNoPortOpen(const Status& status) { return status.Is(ErrorCode::kNotFound); }

  // Closes the held port and empties the slot (the device endpoint's
  // "close"); nothing open does nothing.
  void CloseHeldPort();

  // Opens counted so far; a port opened later has a larger number. With
  // CloseHeldPortOpenedBy, a page that leaves closes the port it may have
  // used, but never one a newer page opened after it had gone.
  std::uint64_t OpenCount();
  void CloseHeldPortOpenedBy(std::uint64_t open_count);

  // The service stops: closes the held port at once (a waiting read or write
  // ends) and refuses every later open.
  void Shutdown();
  // Waits until every pump has ended. A pump ends on the I/O thread, which
  // must still run: the service waits here before it stops that thread.
  void WaitForPumps();

  // The candidate names COM2..COM33 of the devices the system knows and this
  // user may open, in that order, found without opening any. The held port
  // is not among them.
  std::vector<std::string> GetSerialList() const;
  // Every known serial device, with what the system tells of it.
  std::vector<platform::SerialDeviceInfo> ListDevices() const;

  // The names this link gives plugged-in boards, for the uploader.
  platform::PortNames& port_names() const { return names_; }

  // The held port, if any.
  std::optional<PortSnapshot> HeldPort();
  // Whether a pump reads the held port.
  bool PumpRunning();

 private:
  void CloseHeldPortLocked();
  void PumpEnded();

  const std::filesystem::path workdir_;
  mutable platform::PortNames names_;  // keeps plugged-in boards' names put
  pages::Pages& pages_;
  const boost::asio::any_io_executor io_;
  Console* const console_;

  mutable std::mutex mutex_;  // the serial lock
  std::shared_ptr<PortSession> held_;  // the open port, if any
  std::uint64_t opens_ = 0;
  bool shut_down_ = false;

  // Pumps started and not yet ended, so that teardown can wait for them:
  // they use the pages.
  std::mutex pumps_mutex_;
  std::condition_variable pumps_gone_;
  int pumps_ = 0;
};

}  // namespace mervox::serial
