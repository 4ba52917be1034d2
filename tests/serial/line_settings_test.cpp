// What a port opened by the service looks like to the terminal driver: the
// requested rate, 8N1, no flow control. Read back from the pseudo-terminal
// (termios2 takes the rate as a number, which <termios.h> cannot share a file
// with, hence a file of its own).

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/serial_port.h"
#include "pty.h"
#include "workdir.h"

namespace mervox::platform {
namespace {

using namespace std::chrono_literals;

// The slave side's settings, through a second descriptor; the port's own
// exclusive open lets only a privileged test in.
std::optional<termios2> SettingsOf(const std::string& slave_path) {
  const int fd = ::open(slave_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios2 t{};
  const bool ok = ioctl(fd, TCGETS2, &t) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return t;
}

TEST(LineSettingsTest, TheRequestedRateIsSetWithEightDataBitsNoParityOneStopBitNoFlowControl) {
  for (unsigned baud : {9600u, 38400u, 115200u, 250000u}) {
    SCOPED_TRACE(baud);
    testing::Pty board;
    testing::Workdir workdir;
    workdir.LinkPort("COM3", board.slave_path());
    auto port = OpenSerialPort(workdir.path(), "COM3", baud);
    ASSERT_TRUE(port.ok()) << port.message();
    std::optional<termios2> t = SettingsOf(board.slave_path());
    if (!t) GTEST_SKIP() << "cannot open the exclusive port a second time (not privileged)";
    EXPECT_EQ(t->c_ospeed, baud);
    EXPECT_EQ(t->c_ispeed, baud);
    EXPECT_EQ(t->c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    EXPECT_EQ(t->c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t->c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t->c_iflag & (IXON | IXOFF | IXANY | INPCK), 0u);
    EXPECT_NE(t->c_cflag & CREAD, 0u);
    EXPECT_EQ(t->c_lflag & ICANON, 0u);
  }
}

}  // namespace
}  // namespace mervox::platform
