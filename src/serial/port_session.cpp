#include "serial/port_session.h"

#include <array>
#include <exception>
#include <string>

#include "pages/pages.h"
#include "platform/serial_port.h"
#include "util/base64.h"

namespace mervox::serial {

PortSession::PortSession(std::unique_ptr<platform::SerialPort> port, std::string name, unsigned baud,
                         std::uint64_t generation, pages::Pages& pages, Console* console)
    : port_(std::move(port)),
      name_(std::move(name)),
      baud_(baud),
      generation_(generation),
      pages_(pages),
      console_(console) {}

PortSession::~PortSession() { Close(); }

void PortSession::Close() { port_->Close(); }

Status PortSession::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  Status written = port_->Write(line);
  if (written.ok()) bytes_out_ += line.size();
  return written;
}

PortSnapshot PortSession::Snapshot() const { return PortSnapshot{name_, baud_, bytes_in_, bytes_out_}; }

void PortSession::Pump() {
  struct MarkEnded {
    std::atomic<bool>& reading;
    ~MarkEnded() { reading = false; }
  } mark_ended{reading_};
  try {
    PumpChunks();
  } catch (const std::exception& e) {
    if (console_) console_->Print("Serial pump ended by an internal fault: " + std::string(e.what()) + "\n");
  }
}

void PortSession::PumpChunks() {
  std::array<char, kChunkSize> buffer;
  std::size_t filled = 0;
  for (;;) {
    Result<std::size_t> read = port_->Read(buffer.data() + filled, buffer.size() - filled);
    // Closed, or the device is gone: the held port stays held until closed.
    if (!read.ok()) return;
    const std::size_t n = *read;
    filled += n;
    bytes_in_ += n;

    // A chunk ends where a read ends with a line feed, where the buffer is
    // full, or after a read time-out of silence.
    if (n > 0 && filled < buffer.size() && buffer[filled - 1] != '\n') continue;
    if (filled == 0) continue;
    Forward(std::string_view(buffer.data(), filled));
    filled = 0;
  }
}

void PortSession::Forward(std::string_view chunk) {
  // Each send queues the chunk and returns; the pages' connections write it.
  if (pages_.Connected(pages::Page::kCode)) pages_.SendToCode(Base64Encode(chunk));
  // Raw bytes in a text message would cost the page its connection
  // whenever they are not UTF-8.
  std::string text = device_page_text_.Next(chunk);
  if (!text.empty()) pages_.SendToDevice(std::move(text));
}

}  // namespace mervox::serial
