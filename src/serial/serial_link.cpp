#include "serial/serial_link.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/serial_access.h"
#include "platform/serial_port.h"
#include "serial/serial_job.h"
#include "serial/worker.h"

namespace mervox::serial {

namespace {

// A decimal integer, with an optional sign; anything else (and anything out
// of range) is 0, which no port accepts.
unsigned ParseBaud(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  if (value <= 0 || value > std::numeric_limits<unsigned>::max()) return 0;
  return static_cast<unsigned>(value);
}

}  // namespace

SerialLink::SerialLink(std::filesystem::path workdir, pages::Pages& pages, Worker& worker, Console* console)
    : workdir_(std::move(workdir)), pages_(pages), worker_(worker), console_(console) {}

SerialLink::~SerialLink() {
  Close();
  std::unique_lock lock(pumps_mutex_);
  pumps_gone_.wait(lock, [&] { return pumps_ == 0; });
}

Status SerialLink::Open(std::string_view port, std::string_view baud_text) {
  std::lock_guard lock(mutex_);
  // The old pump is not signalled yet: its next read fails on the closed port.
  CloseHeldPortLocked();
  Result<std::unique_ptr<platform::SerialPort>> opened =
      platform::OpenSerialPort(workdir_, port, ParseBaud(baud_text), kReadTimeout);
  if (!opened.ok()) {
    NoticeOpenError(opened.status());
    return opened.status();
  }
  Serial = std::move(*opened);
  held_ = HeldPort{std::string(port), ParseBaud(baud_text)};
  if (sjob) sjob->Close();
  sjob = std::make_shared<SerialJob>(*this, pages_, Serial);
  worker_.GetJobChan().Send(sjob);
  return Status::Ok();
}

void SerialLink::Close() {
  std::lock_guard lock(mutex_);
  CloseHeldPortLocked();
  if (sjob) {
    sjob->Close();
    sjob.reset();
  }
}

Status SerialLink::WriteLine(std::string_view text) {
  std::shared_ptr<platform::SerialPort> port;
  {
    std::lock_guard lock(mutex_);
    port = Serial;
  }
  if (!port) return Error{ErrorCode::kNotFound, std::string(kNoPortOpen)};
  std::string line(text);
  line.push_back('\n');
  // Outside the lock: a write may wait for the device. If another task closes
  // the port meanwhile, the write fails.
  return port->Write(line);
}

std::optional<SerialLink::HeldPort> SerialLink::Held() {
  std::lock_guard lock(mutex_);
  if (!Serial) return std::nullopt;
  return held_;
}

bool SerialLink::PumpRunning() {
  std::lock_guard lock(mutex_);
  return Serial && sjob && !sjob->ended();
}

void SerialLink::CloseHeldPort() {
  std::lock_guard lock(mutex_);
  CloseHeldPortLocked();
}

void SerialLink::CloseHeldPortLocked() {
  if (std::shared_ptr<platform::SerialPort> port = std::exchange(Serial, nullptr)) port->Close();
}

std::vector<std::string> SerialLink::GetSerialList() const {
  std::vector<std::string> names;
  for (int number = kFirstCandidate; number <= kLastCandidate; ++number) {
    std::string name = "COM" + std::to_string(number);
    Result<std::unique_ptr<platform::SerialPort>> port =
        platform::OpenSerialPort(workdir_, name, kListBaud, kReadTimeout);
    if (!port.ok()) {
      NoticeOpenError(port.status());
      continue;
    }
    (*port)->Close();
    names.push_back(std::move(name));
  }
  return names;
}

void SerialLink::NoticeOpenError(const Status& error) const {
  if (!console_ || !platform::IsSerialAccessDenied(error)) return;
  if (access_noticed_.exchange(true)) return;
  console_->Print(error.message() + "\n");
}

void SerialLink::ReleasePort(const platform::SerialPort* port) {
  std::lock_guard lock(mutex_);
  if (Serial && Serial.get() == port) CloseHeldPortLocked();
}

void SerialLink::PumpMade() {
  std::lock_guard lock(pumps_mutex_);
  ++pumps_;
}

void SerialLink::PumpGone() {
  std::lock_guard lock(pumps_mutex_);
  if (--pumps_ == 0) pumps_gone_.notify_all();
}

}  // namespace mervox::serial
