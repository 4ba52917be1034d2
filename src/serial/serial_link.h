#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/channel.h"
#include "util/console.h"
#include "util/status.h"

namespace mervox::platform {
class SerialPort;
}
namespace mervox::pages {
class Pages;
}

namespace mervox::serial {

class SerialJob;
class Worker;

// The service's one open serial port (the slot `Serial`), the pump that
// serves it (`sjob`), the queue of lines bound for it (DataChan), and the
// operations the rest of the service performs on them. One lock, the serial
// lock, guards the slot and the pump registration; reads and writes on the
// port itself run outside it.
class SerialLink {
 public:
  static constexpr std::size_t kDataChanCapacity = 10;
  static constexpr std::chrono::milliseconds kReadTimeout{1000};
  static constexpr unsigned kListBaud = 115200;
  static constexpr int kFirstCandidate = 2;   // COM2
  static constexpr int kLastCandidate = 33;   // COM33

  // `workdir` is the installation folder that port names resolve against.
  // `ws` must outlive the link; `worker` must be running (or stopped) while
  // the link is destroyed, since the link waits for its pumps to be released.
  // `console`, when given, gets one line the first time a device cannot be
  // opened for lack of permission.
  SerialLink(std::filesystem::path workdir, pages::Pages& pages, Worker& worker, Console* console = nullptr);
  // Closes the held port, stops its pump and waits until every pump made by
  // this link is gone.
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // The device endpoint's "open": closes the held port, opens `port` at the
  // rate in `baud_text` (decimal; anything else counts as 0, which fails),
  // stores it, signals the previous pump and hands a new one to the worker.
  // On failure the slot is left empty and the registered pump is unchanged.
  Status Open(std::string_view port, std::string_view baud_text);

  // The device endpoint's "close": closes the held port, signals and forgets
  // the registered pump. Nothing open is not an error.
  void Close();

  // Writes `text` and one line feed to the held port. kNoPortOpen when the
  // slot is empty.
  Status WriteLine(std::string_view text);
  static constexpr std::string_view kNoPortOpen = "no port open";
  static bool IsNoPortOpen(const Status& status) { return status.Is(ErrorCode::kNotFound); }

  // Closes the held port and empties the slot; nothing open does nothing.
  void CloseHeldPort();

  // The candidate names COM2..COM33 that can be opened right now, in that
  // order. The held port is not among them: its exclusive open fails.
  std::vector<std::string> GetSerialList() const;

  // Whether a pump serves the held port, i.e. whether lines queued on
  // DataChan will be taken.
  bool PumpRunning();

  // The port held now, by the name and rate it was opened with (for the
  // diagnostics report).
  struct HeldPort {
    std::string name;
    unsigned baud = 0;
  };
  std::optional<HeldPort> Held();

  // Lines for the port; the running pump writes one per pass.
  Channel<std::string>& DataChan() { return data_chan_; }

 private:
  friend class SerialJob;

  // The pump's stop: closes `port` and empties the slot, only if the slot
  // still holds that very port.
  void ReleasePort(const platform::SerialPort* port);
  void PumpMade();
  void PumpGone();

  void CloseHeldPortLocked();
  void NoticeOpenError(const Status& error) const;

  const std::filesystem::path workdir_;
  pages::Pages& pages_;
  Worker& worker_;
  Console* const console_;
  mutable std::atomic<bool> access_noticed_{false};
  Channel<std::string> data_chan_{kDataChanCapacity};

  std::mutex mutex_;  // the serial lock
  std::shared_ptr<platform::SerialPort> Serial;
  std::shared_ptr<SerialJob> sjob;
  HeldPort held_;  // what Serial was opened as

  // Pumps made by this link and not yet released, so that teardown can wait
  // for them: they refer to the link.
  std::mutex pumps_mutex_;
  std::condition_variable pumps_gone_;
  int pumps_ = 0;
};

}  // namespace mervox::serial
