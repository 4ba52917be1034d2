#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "platform/port_names.h"
#include "util/status.h"

namespace mervox::platform {

// Where a port's asynchronous reads complete: one at a time, in order.
using ReadStrand = boost::asio::strand<boost::asio::any_io_executor>;
// The outcome of an asynchronous read: the byte count, or why none came.
using ReadDone = std::function<void(Result<std::size_t>)>;

// An open serial port, held for exclusive use. It is read asynchronously, one
// read at a time; a write may run meanwhile from any thread, and Close may
// come from any thread.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Reads up to `size` bytes without holding a thread: `done` runs on
  // `strand` with the bytes that came with the first one (at once when bytes
  // are waiting; never 0 bytes: there is no time-out), or with the error
  // that ended the read (kClosed, or kDeviceLost for a vanished device).
  // Called on `strand`, the same one every time, with the last read
  // completed; the buffer must stay valid until `done` runs. Close ends a
  // pending read with kClosed; it lets go of the reader on `strand`, so the
  // strand's executor must keep running until Close returns.
  virtual void AsyncRead(const ReadStrand& strand, char* buffer, std::size_t size, ReadDone done) = 0;

  // Writes all bytes, waiting until they are handed to the device. A device
  // that takes no byte for kSerialWriteStallLimit fails the write (kTimedOut);
  // a slow one that keeps taking bytes does not. On Windows, where a pending
  // write shows no progress until it ends, "keeps taking" means at least one
  // piece of about 50 ms of line time (64 bytes or more) per limit.
  virtual Status Write(std::string_view bytes) = 0;

  // Closes the port; a read or write in progress ends with an error promptly.
  virtual void Close() = 0;
};

// How long a write waits for a device that takes no more bytes. Longer than
// a board's reset and boot-loader wait (about 1.5 s, during which its USB
// chip may hold data back), short enough that the page hears of a board that
// stopped reading within a moment.
inline constexpr std::chrono::milliseconds kSerialWriteStallLimit{3000};

// The failure of a write that the stall limit ended, on every platform.
inline Error StalledWriteError() {
  return Error{ErrorCode::kTimedOut, "write failed: the device took no data for " +
                                         std::to_string(kSerialWriteStallLimit.count() / 1000) + " s"};
}

// Opens the port `name` (8N1, raw, no flow control, DTR raised, RTS not).
// `workdir` is the installation folder that names resolve against; `names`,
// when given, keeps plugged-in boards' names put (see PortNames).
Result<std::unique_ptr<SerialPort>> OpenSerialPort(const std::filesystem::path& workdir,
                                                   std::string_view name, unsigned baud,
                                                   PortNames* names = nullptr);

// A serial device the system knows, as found without opening it: the name a
// page gives (COM3) and what a diagnostics report shows of it. Fields the
// system does not expose are empty.
struct SerialDeviceInfo {
  std::string name;           // COM3
  std::string device_path;    // /dev/ttyACM0 (through ports/COM3 when linked), \\.\COM3
  std::string usb_vendor_id;  // four hex digits, "2341"
  std::string usb_product_id;
  std::string serial_number;
  std::string driver;         // cdc_acm, ch341, usbser
  bool accessible = true;     // whether this user may open it (as far as can be told without opening)
};

// The serial devices named COMn (n > 0) that the system knows now, in
// ascending number, without opening, locking or setting any of them.
std::vector<SerialDeviceInfo> ListSerialDevices(const std::filesystem::path& workdir, PortNames* names = nullptr);

// The device path that a port name stands for, as a tool running in `workdir`
// should be given it (the uploader's -P). See platform/tool_paths.h.
// With `names`, a plugged-in board's name is the one the serial link gave it.
std::string SerialDeviceName(const std::filesystem::path& workdir, std::string_view name,
                             PortNames* names = nullptr);

}  // namespace mervox::platform
