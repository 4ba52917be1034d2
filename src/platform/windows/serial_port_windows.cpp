#include <windows.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "platform/close_gate.h"
#include "platform/serial_port.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace {

using windows::Handle;

// Read time-outs that keep the read contract on real Windows and on Wine:
// 10 ms after the last byte of a burst, or the whole read time-out when
// nothing comes. (The usual {MAXDWORD, MAXDWORD, T} returns at the first byte
// on Windows but only after T on Wine; {0, 0, 0} cannot be ended from
// another thread on Wine.) Bytes already waiting are read by their count
// first, which returns at once under any time-outs.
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
// once (a synchronous handle would queue the write behind the read). Close
// wakes a waiting read through an event, cancels its I/O and waits until
// every reader and writer has left before the handle is closed.
class WindowsSerialPort final : public SerialPort {
 public:
  WindowsSerialPort(Handle port, std::string name, std::chrono::milliseconds read_timeout)
      : port_(std::move(port)),
        name_(std::move(name)),
        read_timeout_(read_timeout),
        closing_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        read_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        write_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~WindowsSerialPort() override { Close(); }

  bool ready() const { return closing_event_ && read_event_ && write_event_; }

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    std::lock_guard reading(read_mutex_);
    Use use(gate_);
    if (!use) return Error{ErrorCode::kClosed, "port closed"};
    if (size == 0) return std::size_t{0};
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port_.get(), &errors, &status)) return LastError("read failed");
    // What is waiting comes back at once; else wait for the first byte.
    const DWORD want = status.cbInQue > 0 ? static_cast<DWORD>(std::min<std::size_t>(size, status.cbInQue))
                                          : static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    return Transfer(read_event_.get(), want, [&](OVERLAPPED* o, DWORD* n) {
      return ::ReadFile(port_.get(), buffer, want, n, o);
    });
  }

  Status Write(std::string_view bytes) override {
    std::lock_guard writing(write_mutex_);
    Use use(gate_);
    if (!use) return Error{ErrorCode::kClosed, "port closed"};
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      auto n = Transfer(write_event_.get(), chunk, [&](OVERLAPPED* o, DWORD* done) {
        return ::WriteFile(port_.get(), bytes.data(), chunk, done, o);
      });
      if (!n.ok()) return Error{n.code(), n.message()};
      if (n.value() == 0) return Error{ErrorCode::kIoError, "write failed: nothing was written"};
      bytes.remove_prefix(n.value());
    }
    return Status::Ok();
  }

  void Close() override {
    gate_.Close([&] { ::SetEvent(closing_event_.get()); },
                [&] {
                  port_.reset();
                  Release(name_);
                });
  }

 private:
  using Use = CloseGate::Use;

  // Starts one overlapped transfer and waits for it or for Close.
  template <class Start>
  Result<std::size_t> Transfer(HANDLE event, DWORD, Start start) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
    DWORD n = 0;
    if (!start(&overlapped, &n)) {
      if (::GetLastError() != ERROR_IO_PENDING) return LastError("port I/O failed");
      HANDLE waits[] = {event, closing_event_.get()};
      const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0) ::CancelIoEx(port_.get(), &overlapped);
      // Also after a cancel: the transfer must be over before its buffer goes.
      if (!::GetOverlappedResult(port_.get(), &overlapped, &n, TRUE)) {
        const DWORD error = ::GetLastError();
        if (which != WAIT_OBJECT_0) return Error{ErrorCode::kClosed, "port closed"};
        // Wine ends a read that timed out this way; Windows with success and 0 bytes.
        if (error == ERROR_TIMEOUT || error == WAIT_TIMEOUT || error == ERROR_SEM_TIMEOUT) return std::size_t{n};
        return windows::Win32Error("port I/O failed", error);
      }
      if (which != WAIT_OBJECT_0 && n == 0) return Error{ErrorCode::kClosed, "port closed"};
    }
    return static_cast<std::size_t>(n);
  }

  Handle port_;
  const std::string name_;
  const std::chrono::milliseconds read_timeout_;
  Handle closing_event_, read_event_, write_event_;

  std::mutex read_mutex_;
  std::mutex write_mutex_;
  CloseGate gate_;
};

Status ApplySettings(HANDLE port, unsigned baud, std::chrono::milliseconds read_timeout) {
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
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(std::max<std::int64_t>(1, read_timeout.count()));
  timeouts.WriteTotalTimeoutMultiplier = 0;  // no write time-out
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!::SetCommTimeouts(port, &timeouts)) return LastError("cannot apply read time-out");
  ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return Status::Ok();
}

}  // namespace

Result<std::unique_ptr<SerialPort>> OpenSerialPort(const std::filesystem::path&, std::string_view name,
                                                   unsigned baud, std::chrono::milliseconds read_timeout) {
  const std::string label(name);
  if (!IsPlainName(name)) return Error{ErrorCode::kInvalidArgument, "cannot open " + label + ": not a port name"};
  if (baud == 0) return Error{ErrorCode::kInvalidArgument, "cannot open " + label + ": invalid baud rate 0"};
  const std::string key = Upper(name);
  if (!Claim(key)) return Error{ErrorCode::kBusy, "cannot open " + label + ": port in use"};

  const std::wstring device = L"\\\\.\\" + windows::Widen(name);
  Handle port(::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* no sharing */, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!port) {
    Release(key);
    return LastError("cannot open " + label);
  }
  if (::GetFileType(port.get()) != FILE_TYPE_CHAR) {
    Release(key);
    return Error{ErrorCode::kInvalidArgument, "cannot open " + label + ": not a serial device"};
  }
  if (Status s = ApplySettings(port.get(), baud, read_timeout); !s.ok()) {
    Release(key);
    return Error{s.code(), label + ": " + s.message()};
  }
  auto opened = std::make_unique<WindowsSerialPort>(std::move(port), key, read_timeout);
  if (!opened->ready()) return LastError("cannot open " + label);  // Close() releases the name
  return std::unique_ptr<SerialPort>(std::move(opened));
}

std::string SerialDeviceName(const std::filesystem::path&, std::string_view name) {
  // The uploader opens COM names itself, through the device namespace.
  return std::string(name);
}

}  // namespace mervox::platform
