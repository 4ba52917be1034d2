#include "serial/port_session.h"

#include <cassert>
#include <exception>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>

#include "pages/pages.h"
#include "util/base64.h"

namespace mervox::serial {

PortSession::PortSession(std::unique_ptr<platform::SerialPort> port, platform::ReadStrand strand, std::string name,
                         unsigned baud, std::uint64_t generation, std::chrono::milliseconds silence,
                         pages::Pages& pages, Console* console, std::function<void()> on_pump_end)
    : port_(std::move(port)),
      strand_(std::move(strand)),
      name_(std::move(name)),
      baud_(baud),
      generation_(generation),
      silence_(silence),
      pages_(pages),
      console_(console),
      on_pump_end_(std::move(on_pump_end)),
      silence_timer_(strand_) {}

PortSession::~PortSession() { port_->Close(); }

void PortSession::StartPump() {
  boost::asio::post(strand_, [self = shared_from_this()] { self->ReadMore(); });
}

void PortSession::Close() {
  port_->Close();
  // A pump that holds back for a full page has no read to end it.
  boost::asio::post(strand_, [self = shared_from_this()] {
    if (!self->read_pending_) self->EndPump();
  });
}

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

void PortSession::ReadMore() {
  assert(strand_.running_in_this_thread());
  if (pump_ended_ || read_pending_ || full_pages_ > 0) return;
  read_pending_ = true;
  try {
    port_->AsyncRead(strand_, read_buffer_.data(), kChunkSize - chunk_.size(),
                     [self = shared_from_this()](Result<std::size_t> read) { self->Received(std::move(read)); });
  } catch (const std::exception& e) {
    read_pending_ = false;
    if (console_) console_->Print("Serial pump ended by an internal fault: " + std::string(e.what()) + "\n");
    EndPump();
  }
}

void PortSession::Received(Result<std::size_t> read) {
  assert(strand_.running_in_this_thread());
  read_pending_ = false;
  // Closed, or the device is gone: the held port stays held until closed.
  if (!read.ok()) return EndPump();
  const std::size_t n = *read;
  bytes_in_ += n;
  chunk_.append(read_buffer_.data(), n);

  // A chunk ends where a read ends with a line feed, where the chunk is
  // full, or after the silence.
  if (chunk_.size() >= kChunkSize || (n > 0 && chunk_.back() == '\n')) {
    silence_timer_.cancel();
    Forward();
  } else if (n > 0) {
    silence_timer_.expires_after(silence_);
    silence_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->SilenceEnded();
    });
  }
  ReadMore();
}

void PortSession::SilenceEnded() {
  assert(strand_.running_in_this_thread());
  // A wait that ended just as a new byte re-armed the timer is not silence.
  if (pump_ended_ || chunk_.empty() || silence_timer_.expiry() > std::chrono::steady_clock::now()) return;
  Forward();
}

void PortSession::Forward() {
  assert(strand_.running_in_this_thread());
  if (pump_ended_) return;
  auto on_room = [self = shared_from_this()] {
    boost::asio::post(self->strand_, [self] { self->PageHasRoom(); });
  };
  try {
    // Each send queues the chunk and returns; the pages' connections write it.
    if (pages_.Connected(pages::Page::kCode) &&
        !pages_.SendWithoutWaiting(pages::Page::kCode, Base64Encode(chunk_), on_room)) {
      ++full_pages_;
    }
    // Raw bytes in a text message would cost the page its connection
    // whenever they are not UTF-8.
    std::string text = device_page_text_.Next(chunk_);
    if (!text.empty() && !pages_.SendWithoutWaiting(pages::Page::kDevice, std::move(text), on_room)) {
      ++full_pages_;
    }
  } catch (const std::exception& e) {
    if (console_) console_->Print("Serial pump ended by an internal fault: " + std::string(e.what()) + "\n");
    EndPump();
  }
  chunk_.clear();
}

void PortSession::PageHasRoom() {
  assert(strand_.running_in_this_thread());
  if (--full_pages_ == 0) ReadMore();
}

void PortSession::EndPump() {
  assert(strand_.running_in_this_thread());
  if (pump_ended_) return;
  pump_ended_ = true;
  reading_ = false;
  silence_timer_.cancel();
  if (std::function<void()> ended = std::exchange(on_pump_end_, nullptr)) ended();
}

}  // namespace mervox::serial
