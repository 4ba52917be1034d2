#pragma once

#include <filesystem>

namespace mervox::testing {

// An emulated Arduino Uno (uno_emulator: an ATmega328P running optiboot) whose
// serial port is linked at `port_link` (e.g. workdir/ports/COM3). Opening the
// port resets the board. Ended and reaped on destruction.
class EmulatedUno {
 public:
  explicit EmulatedUno(const std::filesystem::path& port_link);
  ~EmulatedUno();
  EmulatedUno(const EmulatedUno&) = delete;
  EmulatedUno& operator=(const EmulatedUno&) = delete;

  // Whether the board came up and its port link exists.
  bool ready() const { return ready_; }

 private:
  int pid_ = -1;
  bool ready_ = false;
};

}  // namespace mervox::testing
