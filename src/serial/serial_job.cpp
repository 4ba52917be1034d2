#include "serial/serial_job.h"

#include <array>
#include <string>

#include "pages/pages.h"
#include "platform/serial_port.h"
#include "serial/serial_link.h"
#include "util/base64.h"

namespace mervox::serial {

SerialJob::SerialJob(SerialLink& link, pages::Pages& pages, std::shared_ptr<platform::SerialPort> port)
    : link_(link), pages_(pages), port_(std::move(port)) {
  link_.PumpMade();
}

SerialJob::~SerialJob() { link_.PumpGone(); }

void SerialJob::Close() { (void)Exit.TrySend(true); }

bool SerialJob::Do() {
  struct MarkEnded {
    std::atomic<bool>& ended;
    ~MarkEnded() { ended = true; }
  } mark_ended{ended_};
  std::array<char, kChunkSize> buffer;
  std::size_t filled = 0;
  for (;;) {
    // At most one of the two per pass, so that a silent device still lets
    // queued lines through, one per read time-out.
    if (std::optional<bool> stop = Exit.TryReceive()) {
      if (*stop) {
        link_.ReleasePort(port_.get());
        return false;
      }
    } else if (std::optional<std::string> line = link_.DataChan().TryReceive()) {
      line->push_back('\n');
      (void)port_->Write(*line);  // a line that cannot be written is lost
    }

    Result<std::size_t> read = port_->Read(buffer.data() + filled, buffer.size() - filled);
    if (!read.ok()) return false;  // port closed or device gone; the slot is not touched
    const std::size_t n = *read;
    filled += n;

    // A chunk ends where a read ends with a line feed, where the buffer is
    // full, or after a read time-out of silence.
    if (n > 0 && filled < buffer.size() && buffer[filled - 1] != '\n') continue;
    if (filled == 0) continue;
    Forward(std::string_view(buffer.data(), filled));
    filled = 0;
  }
}

void SerialJob::Forward(std::string_view chunk) {
  // Each send queues the chunk and returns; the pages' connections write it.
  if (pages_.Connected(pages::Page::Code)) pages_.SendToCode(Base64Encode(chunk));
  // Raw bytes in a text message would cost the page its connection
  // whenever they are not UTF-8.
  const std::string text = device_page_text_.Next(chunk);
  if (!text.empty()) pages_.SendToDevice(text);
}

}  // namespace mervox::serial
