#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "serial/utf8_text.h"
#include "util/console.h"
#include "util/status.h"

namespace mervox::platform {
class SerialPort;
}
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
// Utf8Text). Writes go to the port at once from the writer's own thread, one
// whole line at a time, never through the pump. Close ends a waiting read and
// a waiting write at once; the pump then ends by itself.
class PortSession {
 public:
  static constexpr std::size_t kChunkSize = 1024;

  // `generation` orders the sessions of one link: a later open, a larger one.
  PortSession(std::unique_ptr<platform::SerialPort> port, std::string name, unsigned baud,
              std::uint64_t generation, pages::Pages& pages, Console* console);
  // Closes the port.
  ~PortSession();
  PortSession(const PortSession&) = delete;
  PortSession& operator=(const PortSession&) = delete;

  // The pump: reads until the port is closed or fails. Run once, on a thread
  // of the link's task group.
  void Pump();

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
  void PumpChunks();
  void Forward(std::string_view chunk);

  const std::unique_ptr<platform::SerialPort> port_;
  const std::string name_;
  const unsigned baud_;
  const std::uint64_t generation_;
  pages::Pages& pages_;
  Console* const console_;
  Utf8Text device_page_text_;  // pump thread only
  std::atomic<bool> reading_{true};
  std::atomic<std::uint64_t> bytes_in_{0};
  std::atomic<std::uint64_t> bytes_out_{0};
};

}  // namespace mervox::serial
