#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/status.h"

namespace mervox::platform {

// An open serial port, held for exclusive use. One read and one write may run
// at the same time from different threads; Close may come from any thread.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Reads up to `size` bytes. Bytes already received come back at once; else
  // the read waits for the first byte and returns with whatever came with it;
  // after the read time-out of silence it returns 0 bytes and no error.
  // A closed port or a vanished device is an error.
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;

  // Writes all bytes, waiting until they are handed to the device.
  virtual Status Write(std::string_view bytes) = 0;

  // Closes the port; a read in progress ends with an error promptly.
  virtual void Close() = 0;
};

// Opens the port `name` (8N1, raw, no flow control, DTR raised, RTS not).
// `workdir` is the installation folder that names resolve against.
Result<std::unique_ptr<SerialPort>> OpenSerialPort(const std::filesystem::path& workdir,
                                                   std::string_view name, unsigned baud,
                                                   std::chrono::milliseconds read_timeout);

// The device path that a port name stands for, as a tool running in `workdir`
// should be given it (the uploader's -P). See platform/tool_paths.h.
std::string SerialDeviceName(const std::filesystem::path& workdir, std::string_view name);

}  // namespace mervox::platform
