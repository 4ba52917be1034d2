#include "platform/posix/serial_line_settings.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>
#include <string>

// termios2 takes any rate (BOTHER); it clashes with <termios.h>, hence this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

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

}  // namespace mervox::platform::posix
