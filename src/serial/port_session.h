#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>

#include "platform/serial_port.h"
#include "serial/utf8_text.h"
#include "util/console.h"
#include "util/status.h"

namespace mervox::pages {
class Pages;
}

namespace mervox::serial {

// What a diagnostics report shows of the held port.
struct PortSnapshot {
  std::string name;  // as the page gave it (COM3)
  unsigned baud = 0;
  std::uint64_t bytes_in = 0;   // read from the device
  std::uint64_t bytes_out = 0;  // written to the device
};

// One open port from its open to its close: the handle, its reader (the
// pump) and its writes. The pump forwards what the device sends, cut into
// chunks, to the code page (base64) and the block-editor page (as text: see
// Utf8Text). It holds no thread: each read waits in the I/O thread's
// reactor and is handled on the session's strand, which sends the chunk on
// at once. While a page's queue is full, the pump reads nothing more (the
// device then waits), so nothing is lost and no I/O thread waits. Writes go
// to the port at once from the writer's own thread, one whole line at a
// time, never through the pump. Close ends a waiting read and a waiting
// write at once; the pump then ends by itself.
class PortSession : public std::enable_shared_from_this<PortSession> {
 public:
  static constexpr std::size_t kChunkSize = 1024;

  // `generation` orders the sessions of one link: a later open, a larger one.
  // A chunk that does not end with a line feed goes after `silence` without
  // a byte. `on_pump_end` runs once, on the strand, when the pump has ended.
  PortSession(std::unique_ptr<platform::SerialPort> port, platform::ReadStrand strand, std::string name,
              unsigned baud, std::uint64_t generation, std::chrono::milliseconds silence, pages::Pages& pages,
              Console* console, std::function<void()> on_pump_end);
  // Closes the port.
  ~PortSession();
  PortSession(const PortSession&) = delete;
  PortSession& operator=(const PortSession&) = delete;

  // Starts the pump; once.
  void StartPump();

  // Writes `text` and one line feed as one write.
  Status WriteLine(std::string_view text);

  // Closes the port; any thread, any number of times.
  void Close();

  // Whether the pump still reads the port.
  bool reading() const { return reading_; }
  std::uint64_t generation() const { return generation_; }
  const std::string& name() const { return name_; }
  PortSnapshot Snapshot() const;

 private:
  // All on the strand.
  void ReadMore();
  void Received(Result<std::size_t> read);
  void SilenceEnded();
  void Forward();
  void PageHasRoom();
  void EndPump();

  const std::unique_ptr<platform::SerialPort> port_;
  const platform::ReadStrand strand_;
  const std::string name_;
  const unsigned baud_;
  const std::uint64_t generation_;
  const std::chrono::milliseconds silence_;
  pages::Pages& pages_;
  Console* const console_;
  std::function<void()> on_pump_end_;

  // The pump's state, on the strand only.
  std::array<char, kChunkSize> read_buffer_;
  std::string chunk_;  // received, not yet forwarded
  boost::asio::steady_timer silence_timer_;
  bool read_pending_ = false;
  int full_pages_ = 0;  // pages whose queue is full; no read while any
  bool pump_ended_ = false;
  Utf8Text device_page_text_;

  std::atomic<bool> reading_{true};
  std::atomic<std::uint64_t> bytes_in_{0};
  std::atomic<std::uint64_t> bytes_out_{0};
};

}  // namespace mervox::serial
