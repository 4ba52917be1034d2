#include "platform/posix/serial_line_settings.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>
#include <string>

#ifdef __linux__
// termios2 takes any rate (BOTHER); it clashes with <termios.h>, hence this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace mervox::platform::posix {

namespace {

Error SystemError(const char* what) { return ErrnoError(std::string(what), errno); }

template <class Termios>
void MakeRaw(Termios& t) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  // The descriptor is non-blocking and the port waits with poll(). VMIN 1
  // makes an empty read say EAGAIN; with VMIN 0 it would read as end of file,
  // which is how a hung-up device shows.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace

#ifdef __linux__

Status ApplyLineSettings(int fd, unsigned baud) {
  if (baud == 0) return Error{ErrorCode::kInvalidArgument, "invalid baud rate 0"};
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return SystemError("cannot read line settings");
  MakeRaw(t);
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  if (ioctl(fd, TCSETS2, &t) != 0) return SystemError("cannot apply line settings");
  return Status::Ok();
}

#else

Status ApplyLineSettings(int fd, unsigned baud) {
  if (baud == 0) return Error{ErrorCode::kInvalidArgument, "invalid baud rate 0"};
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) return SystemError("cannot read line settings");
  MakeRaw(t);
  // Without termios2 the rate must be one the driver knows by its B-constant;
  // on BSD-derived systems the constants are the rates themselves.
  if (cfsetispeed(&t, static_cast<speed_t>(baud)) != 0 || cfsetospeed(&t, static_cast<speed_t>(baud)) != 0)
    return SystemError("unsupported baud rate");
  if (tcsetattr(fd, TCSANOW, &t) != 0) return SystemError("cannot apply line settings");
  return Status::Ok();
}

#endif

Status SetModemLines(int fd) {
  int dtr = TIOCM_DTR;
  if (ioctl(fd, TIOCMBIS, &dtr) != 0) {
    if (errno == ENOTTY || errno == EINVAL) return Status::Ok();
    return SystemError("cannot raise DTR");
  }
  int rts = TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &rts) != 0) {
    if (errno == ENOTTY || errno == EINVAL) return Status::Ok();
    return SystemError("cannot lower RTS");
  }
  return Status::Ok();
}

}  // namespace mervox::platform::posix
