#pragma once

// Internal to the POSIX serial port: the line settings live in a file of their
// own because Linux's termios2 header cannot share a file with <termios.h>.
// ApplyLineSettings is the system's own (linux/: termios2); SetModemLines is
// POSIX (modem_lines_posix.cpp).

#include "util/status.h"

namespace mervox::platform::posix {

// Raw 8N1 at `baud` bits per second, no flow control, no parity checking,
// receiver on, modem control lines honoured by the driver. Any positive rate
// is accepted where the driver takes arbitrary rates.
Status ApplyLineSettings(int fd, unsigned baud);

// DTR raised and RTS lowered. Devices without modem lines (pseudo-terminals)
// refuse the request; that one refusal is not an error.
Status SetModemLines(int fd);

}  // namespace mervox::platform::posix
