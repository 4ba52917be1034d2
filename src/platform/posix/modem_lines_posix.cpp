#include <sys/ioctl.h>

#include <cerrno>
#include <string>

#include "platform/posix/serial_line_settings.h"
#include "platform/system_error.h"

namespace mervox::platform::posix {

Status SetModemLines(int fd) {
  int dtr = TIOCM_DTR;
  if (ioctl(fd, TIOCMBIS, &dtr) != 0) {
    if (errno == ENOTTY || errno == EINVAL) return Status::Ok();
    return ErrnoError("cannot raise DTR", errno);
  }
  int rts = TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &rts) != 0) {
    if (errno == ENOTTY || errno == EINVAL) return Status::Ok();
    return ErrnoError("cannot lower RTS", errno);
  }
  return Status::Ok();
}

}  // namespace mervox::platform::posix
