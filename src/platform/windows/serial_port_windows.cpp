#include <windows.h>
// after windows.h
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cwctype>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/windows/stream_handle.hpp>

#include "platform/close_gate.h"
#include "platform/serial_port.h"
#include "platform/windows/registry_values.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace {

using windows::Handle;

// Read time-outs: a read waits as long as it takes for its first byte and
// returns 10 ms after the last byte of a burst (or when its buffer is full).
// So a silent board costs no wake-up, and a burst is one read. Windows
// documents the interval alone as "no total time-out"; Wine 8 does the same.
// (The usual {MAXDWORD, MAXDWORD, T} returns at the first byte on Windows,
// but Wine holds such a read until its buffer is full or T has passed.)
constexpr DWORD kIntervalMs = 10;

// A plain name only: COM3, not a path into the device namespace or a file.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

std::string Upper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Names the service holds open. Windows refuses a second open of a port by
// itself; Wine does not, so the service refuses it here as well.
std::mutex held_mutex;
std::set<std::string> held_names;

bool Claim(const std::string& name) {
  std::lock_guard lock(held_mutex);
  return held_names.insert(name).second;
}
void Release(const std::string& name) {
  std::lock_guard lock(held_mutex);
  held_names.erase(name);
}

Error LastError(const std::string& what) { return windows::Win32Error(what, ::GetLastError()); }

// Reads and writes are overlapped, so that one read and one write run at
// once (a synchronous handle would queue the write behind the read). Reads
// complete on the I/O completion port of the strand's io_context, through an
// Asio handle on a duplicate of the port's handle: one wake-up of the I/O
// thread per read, no thread of the port's own. Writes wait on their event
// and never reach that port (the low bit of their event handle says so).
// Close wakes a waiting write through an event, cancels the port's I/O and
// waits until the writer and the reads' handle have let go before the
// handle is closed.
class WindowsSerialPort final : public SerialPort {
 public:
  WindowsSerialPort(Handle port, std::string name, unsigned baud)
      : port_(std::move(port)),
        name_(std::move(name)),
        baud_(std::max(1u, baud)),
        // About 50 ms of line time per piece (10 bits a byte), 64 bytes at
        // least: see Write.
        write_chunk_(std::max<std::size_t>(64, baud / 200)),
        closing_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        write_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~WindowsSerialPort() override { Close(); }

  bool ready() const { return closing_event_ && write_event_; }

  void AsyncRead(const ReadStrand& strand, char* buffer, std::size_t size, ReadDone done) override {
    if (Status ready = StartCompletions(strand); !ready.ok()) {
      boost::asio::post(strand, [done = std::move(done), ready] { done(ready.error()); });
      return;
    }
    completions_->async_read_some(
        boost::asio::buffer(buffer, size),
        [stopped = stopped_, done = std::move(done)](const boost::system::error_code& error, std::size_t n) {
          done(ReadOutcome(*stopped, error, n));
        });
  }

  Status Write(std::string_view bytes) override {
    std::lock_guard writing(write_mutex_);
    Use use(gate_);
    if (!use) return Error{ErrorCode::kClosed, "port closed"};
    // A pending write shows no progress until it completes, so the bytes go
    // in small pieces and each must be taken within its line time and the
    // stall limit. A piece cut short fails the write: a device that took
    // less than 50 ms of line time in the whole limit has stopped reading,
    // and counting the cut piece as progress would let a stall run for two
    // limits.
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), write_chunk_));
      const auto line_time_ms = (std::uint64_t{chunk} * 10 * 1000 + baud_ - 1) / baud_;
      const DWORD limit_ms = static_cast<DWORD>(kSerialWriteStallLimit.count() + line_time_ms);
      auto n = Transfer(write_event_.get(), limit_ms, [&](OVERLAPPED* o, DWORD* done) {
        return ::WriteFile(port_.get(), bytes.data(), chunk, done, o);
      });
      if (!n.ok()) return n.error();
      if (n.value() == 0) return StalledWriteError();
      bytes.remove_prefix(n.value());
    }
    return Status::Ok();
  }

  void Close() override {
    // The first Close lets go of the completion handle on its strand; the
    // gate then waits for that as for any other user.
    // Before anything is cancelled: a read that ends from here on was
    // ended by the close.
    *stopped_ = true;
    std::optional<ReadStrand> strand;
    {
      std::lock_guard lock(async_mutex_);
      // Taken, not copied: a closed port holds nothing of the reader's
      // executor, which may then go before the port does.
      if (!closing_) strand = std::exchange(completions_strand_, std::nullopt);
      closing_ = true;
    }
    // At once when the caller is on the strand, else queued on it.
    if (strand) boost::asio::dispatch(*strand, [this] { StopCompletions(); });
    gate_.Close(
        [&] {
          ::SetEvent(closing_event_.get());
          ::CancelIoEx(port_.get(), nullptr);
        },
        [&] {
          port_.reset();
          Release(name_);
        });
  }

 private:
  using Use = CloseGate::Use;

  // On the strand, before the first asynchronous read: the completion
  // handle, held as one more user of the port until StopCompletions.
  Status StartCompletions(const ReadStrand& strand) {
    std::lock_guard lock(async_mutex_);
    if (completions_) return Status::Ok();
    if (closing_) return Error{ErrorCode::kClosed, "port closed"};
    completions_use_.emplace(gate_);
    if (!*completions_use_) {
      completions_use_.reset();
      return Error{ErrorCode::kClosed, "port closed"};
    }
    HANDLE duplicate = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), port_.get(), ::GetCurrentProcess(), &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      completions_use_.reset();
      return LastError("read failed");
    }
    boost::system::error_code error;
    completions_.emplace(strand);
    completions_->assign(duplicate, error);  // ties the port to the completion port
    if (error) {
      ::CloseHandle(duplicate);
      completions_.reset();
      completions_use_.reset();
      return Error{ErrorCode::kIoError, "read failed: " + error.message()};
    }
    completions_strand_ = strand;
    return Status::Ok();
  }

  // On the strand: ends a pending read (it completes as aborted, which its
  // handler reports as the close) and lets go of the duplicate handle. The
  // port's own handle stays until the gate releases it.
  void StopCompletions() {
    if (!completions_) return;
    boost::system::error_code ignored;
    completions_->cancel(ignored);
    completions_->close(ignored);
    completions_.reset();
    completions_use_.reset();
  }

  // On the strand.
  static Result<std::size_t> ReadOutcome(bool stopped, const boost::system::error_code& error, std::size_t n) {
    if (!error && n > 0) return n;
    if (stopped) return Error{ErrorCode::kClosed, "port closed"};
    // Not cancelled by Close: the device went. A pulled USB board's driver
    // ends the pending read (aborted, or a device error); a hung-up line
    // reads as end of file or no bytes.
    if (!error) return Error{ErrorCode::kDeviceLost, "device disconnected"};
    return Error{ErrorCode::kDeviceLost, "device disconnected: " + error.message()};
  }

  // Starts one overlapped write and waits for it, for Close, or for
  // `limit_ms`, the stall limit.
  template <class Start>
  Result<std::size_t> Transfer(HANDLE event, DWORD limit_ms, Start start) {
    OVERLAPPED overlapped{};
    // The low bit keeps the completion off the completion port, where the
    // asynchronous reads complete.
    overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
    ::ResetEvent(event);
    DWORD n = 0;
    if (!start(&overlapped, &n)) {
      if (::GetLastError() != ERROR_IO_PENDING) return LastError("port I/O failed");
      HANDLE waits[] = {event, closing_event_.get()};
      const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, limit_ms);
      if (which != WAIT_OBJECT_0) ::CancelIoEx(port_.get(), &overlapped);
      // Also after a cancel: the transfer must be over before its buffer goes.
      const BOOL done = ::GetOverlappedResult(port_.get(), &overlapped, &n, TRUE);
      if (which == WAIT_TIMEOUT) {
        // A transfer that completed as its time ran out was not cut.
        if (done) return static_cast<std::size_t>(n);
        return StalledWriteError();
      }
      if (!done) {
        const DWORD error = ::GetLastError();
        if (which != WAIT_OBJECT_0) return Error{ErrorCode::kClosed, "port closed"};
        if (error == ERROR_TIMEOUT || error == WAIT_TIMEOUT || error == ERROR_SEM_TIMEOUT) return std::size_t{n};
        return windows::Win32Error("port I/O failed", error);
      }
      if (which != WAIT_OBJECT_0 && n == 0) return Error{ErrorCode::kClosed, "port closed"};
    }
    return static_cast<std::size_t>(n);
  }

  Handle port_;
  const std::string name_;
  const unsigned baud_;
  const std::size_t write_chunk_;
  Handle closing_event_, write_event_;

  std::mutex write_mutex_;
  CloseGate gate_;

  // The asynchronous reads' handle: set up by the first AsyncRead, used and
  // let go of only on its strand. The mutex orders its set-up against Close.
  std::mutex async_mutex_;
  bool closing_ = false;
  // Whether Close has begun, for a read's handler, which may run after the
  // port is gone.
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<ReadStrand> completions_strand_;
  std::optional<Use> completions_use_;
  std::optional<boost::asio::windows::stream_handle> completions_;
};

Status ApplySettings(HANDLE port, unsigned baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port, &dcb)) return LastError("cannot read line settings");
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  dcb.EofChar = 0;
  if (!::SetCommState(port, &dcb)) return LastError("cannot apply line settings");

  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kIntervalMs;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;  // the write's stall limit is kept by the waits
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!::SetCommTimeouts(port, &timeouts)) return LastError("cannot apply read time-out");
  ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return Status::Ok();
}

}  // namespace

// Windows names its ports itself: nothing to remember.
struct PortNames::State {};
PortNames::PortNames() : state_(std::make_unique<State>()) {}
PortNames::~PortNames() = default;

Result<std::unique_ptr<SerialPort>> OpenSerialPort(const std::filesystem::path&, std::string_view name,
                                                   unsigned baud, PortNames*) {
  const std::string label(name);
  if (!IsPlainName(name)) return Error{ErrorCode::kInvalidArgument, "cannot open " + label + ": not a port name"};
  if (baud == 0) return Error{ErrorCode::kInvalidArgument, "cannot open " + label + ": invalid baud rate 0"};
  const std::string key = Upper(name);
  if (!Claim(key)) return Error{ErrorCode::kBusy, "cannot open " + label + ": port in use"};

  const std::wstring device = L"\\\\.\\" + windows::Widen(name);
  Handle port(::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* no sharing */, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!port) {
    const DWORD error = ::GetLastError();
    Release(key);
    // Windows refuses a second open of a port this way.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      return Error{ErrorCode::kBusy, "cannot open " + label + ": port in use by another program"};
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Error{ErrorCode::kNotFound, "cannot open " + label + ": the device is gone"};
    }
    return windows::Win32Error("cannot open " + label, error);
  }
  if (::GetFileType(port.get()) != FILE_TYPE_CHAR) {
    Release(key);
    return Error{ErrorCode::kInvalidArgument, "cannot open " + label + ": not a serial device"};
  }
  if (Status s = ApplySettings(port.get(), baud); !s.ok()) {
    Release(key);
    return WithContext(label, s);
  }
  auto opened = std::make_unique<WindowsSerialPort>(std::move(port), key, baud);
  if (!opened->ready()) return LastError("cannot open " + label);  // Close() releases the name
  return std::unique_ptr<SerialPort>(std::move(opened));
}

namespace {

// What SetupAPI's Ports class tells of each present port, by its name: the
// USB IDs from the hardware ID, the serial number from a USB instance ID, and
// the driver service. Like the list itself, this opens no port.
void AddSetupApiFacts(std::vector<SerialDeviceInfo>& devices) {
  HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  auto property = [set](SP_DEVINFO_DATA& device, DWORD which) -> std::wstring {
    wchar_t buffer[1024] = {};
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, which, nullptr, reinterpret_cast<BYTE*>(buffer),
                                             sizeof buffer - sizeof(wchar_t), nullptr))
      return {};
    return buffer;  // a multi-string gives its first entry
  };
  auto id_after = [](const std::wstring& id, const wchar_t* tag) -> std::string {
    const std::size_t at = id.find(tag);
    return at == std::wstring::npos ? std::string() : windows::Narrow(id.substr(at + 4, 4));
  };
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t port[64] = {};
    DWORD size = sizeof port - sizeof(wchar_t);
    DWORD type = 0;
    const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) ==
                           ERROR_SUCCESS &&
                       type == REG_SZ;
    ::RegCloseKey(key);
    if (!named) continue;
    const std::string name = Upper(windows::Narrow(port));
    auto info = std::find_if(devices.begin(), devices.end(), [&](const SerialDeviceInfo& d) { return d.name == name; });
    if (info == devices.end()) continue;
    std::wstring hardware = property(device, SPDRP_HARDWAREID);
    for (wchar_t& c : hardware) c = static_cast<wchar_t>(std::towupper(c));
    info->usb_vendor_id = id_after(hardware, L"VID_");
    info->usb_product_id = id_after(hardware, L"PID_");
    if (std::wstring service = property(device, SPDRP_SERVICE); !service.empty()) info->driver = windows::Narrow(service);
    wchar_t instance[512] = {};
    if (hardware.starts_with(L"USB\\") &&
        ::SetupDiGetDeviceInstanceIdW(set, &device, instance, static_cast<DWORD>(std::size(instance)), nullptr)) {
      // USB\VID_2341&PID_0043\SERIAL: the last part is the device's serial
      // number unless the system made one up (it then holds '&').
      const std::wstring id = instance;
      const std::wstring last = id.substr(id.rfind(L'\\') + 1);
      if (last.find(L'&') == std::wstring::npos) info->serial_number = windows::Narrow(last);
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

std::vector<SerialDeviceInfo> ListSerialDevices(const std::filesystem::path&, PortNames*) {
  // The system's own list of serial devices: each value of this key is one
  // port, its data the port's name. Reading it opens no port, so a board is
  // not reset and a Bluetooth port does not stall the list.
  std::vector<std::pair<unsigned long, SerialDeviceInfo>> found;
  const auto values = windows::ReadStringValues(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
  if (!values) return {};
  for (const windows::RegistryString& value : *values) {
    const std::string name = Upper(value.value);
    if (name.size() < 4 || name.size() > 8 || !name.starts_with("COM") || name.find_first_not_of("0123456789", 3) != std::string::npos ||
        name[3] == '0') {
      continue;
    }
    SerialDeviceInfo info;
    info.name = name;
    info.device_path = "\\\\.\\" + name;
    // The kernel device behind it (\Device\USBSER000), the nearest to a driver name here.
    info.driver = value.name;
    found.emplace_back(std::stoul(name.substr(3)), std::move(info));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SerialDeviceInfo> devices;
  for (auto& [number, info] : found) {
    if (!devices.empty() && devices.back().name == info.name) continue;
    devices.push_back(std::move(info));
  }
  AddSetupApiFacts(devices);
  return devices;
}

std::string SerialDeviceName(const std::filesystem::path&, std::string_view name, PortNames*) {
  // The uploader opens COM names itself, through the device namespace.
  return std::string(name);
}

}  // namespace mervox::platform
