#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "serial/utf8_text.h"
#include "serial/worker.h"
#include "util/channel.h"

namespace mervox::platform {
class SerialPort;
}
namespace mervox::pages {
class Pages;
}

namespace mervox::serial {

class SerialLink;

// The pump of one open port: writes the lines queued on the link's DataChan
// to the port, and forwards what the device sends, cut into chunks, to the
// code page (base64) and the block-editor page (as text: see Utf8Text). It
// serves only the port it was made for, even after a newer port has taken
// the slot.
class SerialJob final : public Job {
 public:
  static constexpr std::size_t kChunkSize = 1024;

  // Made by the link under its serial lock, for the port it has just stored.
  SerialJob(SerialLink& link, pages::Pages& pages, std::shared_ptr<platform::SerialPort> port);
  ~SerialJob() override;
  SerialJob(const SerialJob&) = delete;
  SerialJob& operator=(const SerialJob&) = delete;

  // The pump loop; ends on the stop signal or when a read fails. Always false.
  bool Do() override;

  // The stop signal: true on Exit. Never waits, also after Do has ended.
  void Close();
  // Whether the pump loop has ended (or was never going to run on).
  bool ended() const { return ended_; }
  void Cancel() override { Close(); }

  // Stop signals; room for two, so that neither the link nor the worker's
  // teardown ever waits to signal.
  Channel<bool> Exit{2};

 private:
  void Forward(std::string_view chunk);

  SerialLink& link_;
  pages::Pages& pages_;
  const std::shared_ptr<platform::SerialPort> port_;
  Utf8Text device_page_text_;  // pump thread only
  std::atomic<bool> ended_{false};
};

}  // namespace mervox::serial
