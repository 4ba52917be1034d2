#include "serial/serial_link.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>

#include "serial/serial_failure.h"

namespace mervox::serial {

namespace {

// A decimal integer, with an optional sign; anything else (and anything out
// of range) is 0, which no port accepts.
unsigned ParseBaud(std::string_view text) {
  // from_chars takes a minus sign but no plus sign, so "+9600" is read as 9600 once the plus is
  // gone.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  // Checked in 64 bits before the cast: with a 32-bit unsigned, 4294967297 would otherwise turn
  // into 1.
  if (value <= 0 || value > std::numeric_limits<unsigned>::max()) return 0;
  return static_cast<unsigned>(value);
}

// COM12 gives 12; stoi throws when no digits follow the first three characters.
int NameNumber(const std::string& name) {
  // ListSerialDevices gives only COMn names.
  return std::stoi(name.substr(3));
}

}  // namespace

SerialLink::SerialLink(std::filesystem::path workdir, pages::Pages& pages, boost::asio::any_io_executor io,
                       Console* console)
    : workdir_(std::move(workdir)), pages_(pages), io_(std::move(io)), console_(console) {}

SerialLink::~SerialLink() {
  Shutdown();
  WaitForPumps();
}

void SerialLink::WaitForPumps() {
  std::unique_lock lock(pumps_mutex_);
  pumps_gone_.wait(lock, [&] { return pumps_ == 0; });
}

Status SerialLink::Open(const PortRequest& request) {
  const std::string_view port = request.name;
  const std::string_view baud_text = request.baud;
  Status opened = [&]() -> Status {
    std::lock_guard lock(mutex_);
    // The old pump ends by itself: its port is closed.
    CloseHeldPortLocked();
    if (shut_down_) return Error{ErrorCode::kCancelled, "cannot open " + std::string(port) + ": the service is stopping"};
    const unsigned baud = ParseBaud(baud_text);
    Result<std::unique_ptr<platform::SerialPort>> handle =
        platform::OpenSerialPort(workdir_, port, baud, &names_);
    if (!handle.ok()) return handle.status();

    auto session = std::make_shared<PortSession>(std::move(*handle), boost::asio::make_strand(io_), std::string(port),
                                                 baud, opens_ + 1, kChunkSilence, pages_, console_,
                                                 [this] { PumpEnded(); });
    {
      std::lock_guard pumps(pumps_mutex_);
      ++pumps_;
    }
    session->StartPump();
    ++opens_;
    held_ = std::move(session);
    return Status::Ok();
  }();
  if (!opened.ok() && console_) console_->Print(ReportFailure(SerialOperation::kOpen, opened).console_line);
  return opened;
}

// ReportFailure answers kNotFound with "404 COM", so that code is kept for the case that no port
// is held.
Status SerialLink::WriteLine(std::string_view text) {
  std::shared_ptr<PortSession> session;
  {
    std::lock_guard lock(mutex_);
    session = held_;
  }
  if (!session) return Error{ErrorCode::kNotFound, std::string(kNoPortOpen)};
  // Outside the lock: a write may wait for the device. If another task closes
  // the port meanwhile, the write fails at once.
  Status written = session->WriteLine(text);
  // A vanished device is no missing port.
  if (written.Is(ErrorCode::kNotFound)) return Error{ErrorCode::kDeviceLost, written.message()};
  return written;
}

void SerialLink::CloseHeldPort() {
  std::lock_guard lock(mutex_);
  CloseHeldPortLocked();
}

std::uint64_t SerialLink::OpenCount() {
  std::lock_guard lock(mutex_);
  return opens_;
}

// A caller that noted count 3 closes session 3 or older, but not session 4 opened since.
void SerialLink::CloseHeldPortOpenedBy(std::uint64_t open_count) {
  std::lock_guard lock(mutex_);
  if (held_ && held_->generation() <= open_count) CloseHeldPortLocked();
}

// Flag and close share one lock with Open, so no port can be opened after this returns.
void SerialLink::Shutdown() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  CloseHeldPortLocked();
}

void SerialLink::CloseHeldPortLocked() {
  if (std::shared_ptr<PortSession> session = std::exchange(held_, nullptr)) session->Close();
}

std::vector<platform::SerialDeviceInfo> SerialLink::ListDevices() const {
  return platform::ListSerialDevices(workdir_, &names_);
}

std::vector<std::string> SerialLink::GetSerialList() const {
  std::optional<std::string> held;
  {
    std::lock_guard lock(mutex_);
    if (held_) held = held_->name();
  }
  // Listed after mutex_ is released, so opens and writes do not wait for the device scan.
  const std::vector<platform::SerialDeviceInfo> devices = ListDevices();
  // The held port is left out, under any name that leads to it.
  std::set<std::string> held_paths;
  if (held) {
    held_paths.insert(*held);
    for (const platform::SerialDeviceInfo& device : devices) {
      // If COM3 is held and COM7 has the same device path, this path leaves COM7 out as well.
      if (device.name == *held) held_paths.insert(device.device_path);
    }
  }
  std::vector<std::string> names;
  for (const platform::SerialDeviceInfo& device : devices) {
    const int number = NameNumber(device.name);
    if (number < kFirstCandidate || number > kLastCandidate || !device.accessible) continue;
    if (held_paths.contains(device.name) || held_paths.contains(device.device_path)) continue;
    names.push_back(device.name);
  }
  return names;
}

std::optional<PortSnapshot> SerialLink::HeldPort() {
  std::lock_guard lock(mutex_);
  if (!held_) return std::nullopt;
  return held_->Snapshot();
}

bool SerialLink::PumpRunning() {
  std::lock_guard lock(mutex_);
  // False also for a port still held after its device has gone, because its pump has ended.
  return held_ && held_->reading();
}

void SerialLink::PumpEnded() {
  std::lock_guard lock(pumps_mutex_);
  // Notified under the lock; otherwise the destructor could see 0 and destroy the condition
  // variable before the call.
  if (--pumps_ == 0) pumps_gone_.notify_all();
}

}  // namespace mervox::serial
