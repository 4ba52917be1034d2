// COM names for boards plugged in after start, and the one console line for
// a device the user may not open.

#include "platform/linux/plugged_in_ports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "http/io_runner.h"
#include "http/page_connections.h"
#include "platform/port_name.h"
#include "platform/serial_access.h"
#include "platform/serial_port.h"
#include "pty.h"
#include "serial/serial_link.h"
#include "util/console.h"
#include "workdir.h"

namespace mervox::platform::posix {
namespace {

using namespace std::chrono_literals;
using Numbered = std::vector<std::pair<int, std::string>>;

TEST(PluggedInPortsTest, NumbersUsbSerialDevicesFromCom3Up) {
  struct Case {
    const char* what;
    std::vector<std::string> devices;
    std::set<int> linked_numbers;
    std::set<std::string> linked_devices;
    Numbered expected;
  };
  const Case cases[] = {
      {"nothing plugged in", {"tty0", "ttyS0", "null"}, {}, {}, {}},
      {"one board", {"ttyACM0"}, {}, {}, {{3, "ttyACM0"}}},
      {"ACM before USB, each in numeric order",
       {"ttyUSB0", "ttyACM10", "ttyACM2", "ttyUSB1"},
       {},
       {},
       {{3, "ttyACM2"}, {4, "ttyACM10"}, {5, "ttyUSB0"}, {6, "ttyUSB1"}}},
      {"numbers that links take are skipped",
       {"ttyACM0", "ttyUSB0"},
       {3, 5},
       {},
       {{4, "ttyACM0"}, {6, "ttyUSB0"}}},
      {"a device that a link names is not named twice",
       {"ttyACM0", "ttyACM1"},
       {3},
       {"ttyACM0"},
       {{4, "ttyACM1"}}},
      {"links below COM3 change nothing", {"ttyACM0"}, {1, 2}, {}, {{3, "ttyACM0"}}},
      {"look-alikes are ignored",
       {"ttyACM", "ttyACMx", "ttyACM01", "ttyUSB-1", "xttyACM0", "ttyAMA0", "ttyUSB3"},
       {},
       {},
       {{3, "ttyUSB3"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberPluggedInPorts(c.devices, c.linked_numbers, c.linked_devices), c.expected) << c.what;
  }
}

TEST(PluggedInPortsTest, ReadsComNumbers) {
  EXPECT_EQ(ComNumber("COM3"), 3);
  EXPECT_EQ(ComNumber("COM33"), 33);
  for (const char* name : {"COM", "COM0", "COM03", "com3", "COM3x", "COM-3", "/dev/ttyACM0", "XCOM3"}) {
    EXPECT_EQ(ComNumber(name), std::nullopt) << name;
  }
}

// A device folder of our own, in which a pseudo-terminal plays a board that
// is plugged in and pulled out.
class DeviceFolderTest : public ::testing::Test {
 protected:
  DeviceFolderTest() : devices_(workdir_.path() / "dev") {
    std::filesystem::create_directories(devices_);
    std::filesystem::create_symlink("/dev/null", devices_ / "ttyS0");  // not a USB serial device
  }

  void PlugIn(const std::string& device) { std::filesystem::create_symlink(board_.slave_path(), devices_ / device); }
  void PullOut(const std::string& device) { std::filesystem::remove(devices_ / device); }
  std::optional<std::filesystem::path> Device(const std::string& name) {
    return PluggedInDevice(workdir_.path() / "ports", name, {.dev = devices_});
  }

  testing::Workdir workdir_;
  std::filesystem::path devices_;
  testing::Pty board_;
};

TEST_F(DeviceFolderTest, ABoardIsNamedTheMomentItIsPluggedInAndGoneWhenPulledOut) {
  EXPECT_EQ(Device("COM3"), std::nullopt);

  PlugIn("ttyACM0");
  ASSERT_EQ(Device("COM3"), devices_ / "ttyACM0");
  EXPECT_EQ(Device("COM4"), std::nullopt);
  EXPECT_EQ(LinkOrPluggedIn(workdir_.path() / "ports", "COM3", {.dev = devices_}), devices_ / "ttyACM0");

  // What the name gives opens the board (a pseudo-terminal, so through a
  // link in ports/: a page may not name one by its path).
  std::filesystem::create_directories(workdir_.path() / "ports");
  std::filesystem::create_symlink(*Device("COM3"), workdir_.path() / "ports" / "board");
  auto port = OpenSerialPort(workdir_.path(), "board", 115200);
  ASSERT_TRUE(port.ok()) << port.message();
  ASSERT_TRUE((*port)->Write("hi\n").ok());
  EXPECT_EQ(board_.Receive(3), "hi\n");
  (*port)->Close();

  PullOut("ttyACM0");
  EXPECT_EQ(Device("COM3"), std::nullopt);
}

TEST_F(DeviceFolderTest, LinksKeepTheirNumbersAndTheirDevices) {
  PlugIn("ttyUSB0");
  workdir_.LinkPort("COM3", "/dev/null");
  EXPECT_EQ(Device("COM3"), std::nullopt);  // the link is the port
  EXPECT_EQ(Device("COM4"), devices_ / "ttyUSB0");
  EXPECT_EQ(LinkOrPluggedIn(workdir_.path() / "ports", "COM3", {.dev = devices_}), workdir_.path() / "ports" / "COM3");

  // A link that already names the board: it keeps no second name.
  workdir_.LinkPort("COM7", (devices_ / "ttyUSB0").string());
  EXPECT_EQ(Device("COM4"), std::nullopt);
}

// Names stay put with a numbering that remembers: a fake /dev and /sys in
// which boards (pseudo-terminals) are plugged in and pulled out.
class StableNamesTest : public ::testing::Test {
 protected:
  StableNamesTest() : dev_(workdir_.path() / "dev"), sys_(workdir_.path() / "sys") {
    std::filesystem::create_directories(dev_ / "serial" / "by-id");
    std::filesystem::create_directories(sys_ / "class" / "tty");
  }

  // A board as the kernel shows it: its device node, and where sysfs has one
  // a USB device with a serial number, or a by-id link.
  void PlugIn(const std::string& device, testing::Pty& board, const std::string& usb_serial = "",
              const std::string& by_id = "") {
    std::filesystem::create_symlink(board.slave_path(), dev_ / device);
    if (!usb_serial.empty()) {
      const std::filesystem::path usb = sys_ / "devices" / ("usb-" + device);
      const std::filesystem::path interface = usb / "1-1:1.0";
      std::filesystem::create_directories(interface);
      std::ofstream(usb / "idVendor") << "2341\n";
      std::ofstream(usb / "idProduct") << "0043\n";
      std::ofstream(usb / "serial") << usb_serial << "\n";
      std::filesystem::create_directories(sys_ / "drivers" / "cdc_acm");
      std::filesystem::create_directory_symlink(sys_ / "drivers" / "cdc_acm", interface / "driver");
      std::filesystem::create_directories(sys_ / "class" / "tty" / device);
      std::filesystem::create_directory_symlink(interface, sys_ / "class" / "tty" / device / "device");
    }
    if (!by_id.empty()) std::filesystem::create_symlink(dev_ / device, dev_ / "serial" / "by-id" / by_id);
  }
  void PullOut(const std::string& device) {
    std::filesystem::remove(dev_ / device);
    std::filesystem::remove_all(sys_ / "class" / "tty" / device);
    std::filesystem::remove_all(sys_ / "devices" / ("usb-" + device));
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dev_ / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code target_ec;
      if (!std::filesystem::exists(it->path(), target_ec)) std::filesystem::remove(it->path());
    }
  }
  SystemFolders System() const { return {.dev = dev_, .sys = sys_}; }
  Numbered Names() { return PluggedInPorts(workdir_.path() / "ports", System(), &numbering_); }

  testing::Workdir workdir_;
  std::filesystem::path dev_, sys_;
  PluggedInNumbering numbering_;
  testing::Pty a_, b_, c_, d_;
};

TEST_F(StableNamesTest, PullingABoardNeverRenumbersTheOthers) {
  PlugIn("ttyACM0", a_);
  PlugIn("ttyUSB0", b_);
  EXPECT_EQ(Names(), (Numbered{{3, "ttyACM0"}, {4, "ttyUSB0"}}));
  PullOut("ttyACM0");
  EXPECT_EQ(Names(), (Numbered{{4, "ttyUSB0"}}));  // not COM3
  EXPECT_EQ(PluggedInDevice(workdir_.path() / "ports", "COM4", System(), &numbering_), dev_ / "ttyUSB0");
  EXPECT_EQ(PluggedInDevice(workdir_.path() / "ports", "COM3", System(), &numbering_), std::nullopt);
  // A new board takes the free number.
  PlugIn("ttyACM1", c_);
  EXPECT_EQ(Names(), (Numbered{{3, "ttyACM1"}, {4, "ttyUSB0"}}));
}

TEST_F(StableNamesTest, ABoardWithAStableIdentityGetsItsNumberBack) {
  PlugIn("ttyACM0", a_, "8573531303635171E0A1");  // USB serial number
  PlugIn("ttyUSB0", b_, "", "usb-1a86_USB_Serial-if00-port0");  // a by-id entry only
  PlugIn("ttyUSB1", c_);  // nothing stable
  EXPECT_EQ(Names(), (Numbered{{3, "ttyACM0"}, {4, "ttyUSB0"}, {5, "ttyUSB1"}}));

  PullOut("ttyACM0");
  PullOut("ttyUSB0");
  // A newcomer does not take the numbers the absent boards will want back.
  PlugIn("ttyACM2", d_);
  EXPECT_EQ(Names(), (Numbered{{5, "ttyUSB1"}, {6, "ttyACM2"}}));

  // Back, under other kernel names.
  PlugIn("ttyACM1", a_, "8573531303635171E0A1");
  PlugIn("ttyUSB2", b_, "", "usb-1a86_USB_Serial-if00-port0");
  EXPECT_EQ(Names(), (Numbered{{3, "ttyACM1"}, {4, "ttyUSB2"}, {5, "ttyUSB1"}, {6, "ttyACM2"}}));

  // What the list shows of a board.
  const std::vector<SerialDeviceInfo> devices = ListSerialDevicesIn(workdir_.path() / "ports", System(), &numbering_);
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].name, "COM3");
  EXPECT_EQ(devices[0].device_path, (dev_ / "ttyACM1").string());
  EXPECT_EQ(devices[0].usb_vendor_id, "2341");
  EXPECT_EQ(devices[0].usb_product_id, "0043");
  EXPECT_EQ(devices[0].serial_number, "8573531303635171E0A1");
  EXPECT_EQ(devices[0].driver, "cdc_acm");
  EXPECT_TRUE(devices[0].accessible);
  EXPECT_EQ(devices[1].serial_number, "");
}

// A lab PC left on all day: forty students' boards, each with its own USB
// serial number, plugged in and pulled out one after another. Each gets a
// number a page sees; once all 31 have been given, the number of the board
// unseen longest is given back. A board that comes back keeps its number
// while nobody took it.
TEST_F(StableNamesTest, NumbersNeverRunOutOverADayOfBoards) {
  auto serial = [](int board) { return "SN" + std::to_string(board); };
  auto one_board = [&](int board) {
    PlugIn("ttyACM0", a_, serial(board));
    Numbered names = Names();
    PullOut("ttyACM0");
    Names();  // the list is asked while it is away
    return names;
  };
  for (int board = 1; board <= 40; ++board) {
    // Boards 1-31 take COM3..COM33; board 32 takes board 1's COM3, and so on.
    const int expected = board <= 31 ? board + 2 : board - 29;
    EXPECT_EQ(one_board(board), (Numbered{{expected, "ttyACM0"}})) << "board " << board;
  }
  // Nobody took these numbers: their boards keep them.
  EXPECT_EQ(one_board(40), (Numbered{{11, "ttyACM0"}}));
  EXPECT_EQ(one_board(31), (Numbered{{33, "ttyACM0"}}));
  // Board 1's COM3 went to board 32: board 1 is new now, and takes the
  // number of the board unseen longest (board 10, COM12).
  EXPECT_EQ(one_board(1), (Numbered{{12, "ttyACM0"}}));
  EXPECT_EQ(one_board(32), (Numbered{{3, "ttyACM0"}}));
}

// At most 31 boards at once get a number a page sees; a board plugged in
// beyond them gets one that no page sees, and a number that a pulled board
// frees goes to the next newcomer.
TEST_F(StableNamesTest, ThirtyOneBoardsAtOnce) {
  for (int i = 0; i < 32; ++i) PlugIn("ttyACM" + std::to_string(i), a_, "SN" + std::to_string(i));
  Numbered names = Names();
  ASSERT_EQ(names.size(), 32u);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(names[i], (std::pair<int, std::string>{i + 3, "ttyACM" + std::to_string(i)}));
  EXPECT_EQ(names[31], (std::pair<int, std::string>{34, "ttyACM31"}));

  PullOut("ttyACM5");  // COM8
  Names();
  PlugIn("ttyACM40", a_, "SN40");
  names = Names();
  EXPECT_NE(std::find(names.begin(), names.end(), std::pair<int, std::string>{8, "ttyACM40"}), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), std::pair<int, std::string>{34, "ttyACM31"}), names.end())
      << "a board keeps its number while it stays plugged in";
}

TEST_F(StableNamesTest, LinksKeepPrecedence) {
  PlugIn("ttyACM0", a_);
  EXPECT_EQ(Names(), (Numbered{{3, "ttyACM0"}}));
  // A link made later takes its number; the board moves to a free one.
  workdir_.LinkPort("COM3", b_.slave_path());
  EXPECT_EQ(Names(), (Numbered{{4, "ttyACM0"}}));
  // A link to the board itself names it; it has no second name.
  workdir_.LinkPort("COM9", (dev_ / "ttyACM0").string());
  EXPECT_EQ(Names(), Numbered{});
}

// The uploader's port for a COMn name is the board the port list showed
// under that name, also after another board was pulled: the list, the open
// and the tool's -P all follow the serial link's one numbering.
TEST_F(StableNamesTest, TheUploaderGetsTheBoardThePortListShowed) {
  http::PageConnections connections;
  http::IoRunner io(1);
  serial::SerialLink link(workdir_.path(), connections, io.context().get_executor());
  link.port_names().state().system = System();
  PlugIn("ttyACM0", a_);
  PlugIn("ttyUSB0", b_);
  EXPECT_EQ(link.GetSerialList(), (std::vector<std::string>{"COM3", "COM4"}));
  PullOut("ttyACM0");
  ASSERT_EQ(link.GetSerialList(), (std::vector<std::string>{"COM4"}));

  struct Case {
    std::string name, tool_name;
  };
  const Case cases[] = {
      {"COM4", (dev_ / "ttyUSB0").string()},  // not renumbered to COM3
      {"COM3", "ports/COM3"},                 // nothing has that number now: a path that fails to open
  };
  for (const Case& c : cases) {
    Result<std::string> tool_name = ToolPortName(workdir_.path(), c.name, &link.port_names());
    ASSERT_TRUE(tool_name.ok()) << c.name << ": " << tool_name.message();
    EXPECT_EQ(*tool_name, c.tool_name) << c.name;
  }

  // And the serial link opens that same board under that name.
  ASSERT_TRUE(link.Open({.name = "COM4", .baud = "115200"}).ok());
  ASSERT_TRUE(link.WriteLine("hi").ok());
  EXPECT_EQ(b_.Receive(3), "hi\n");
  link.CloseHeldPort();
}

// A device this user may not open is not listed, and opening it prints one
// console line with the fix.
// Run as another user in a child process, since root may open anything.
TEST(SerialAccessTest, ADeviceWithoutPermissionIsNamedOnceWithTheFix) {
  testing::Workdir workdir;
  testing::Pty board;
  workdir.LinkPort("COM3", board.slave_path());
  const bool root = ::geteuid() == 0;
  if (!root) {
    ASSERT_EQ(::chmod(board.slave_path().c_str(), 0), 0);
  }

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    auto port = OpenSerialPort(workdir.path(), "COM3", 115200);
    if (port.ok() || !IsSerialAccessDenied(port.status())) ::_exit(11);
    if (port.message().find(board.slave_path()) == std::string::npos) ::_exit(12);

    std::vector<std::string> lines;
    Console console([&](std::string_view text) { lines.emplace_back(text); });
    http::PageConnections connections;
    http::IoRunner io(1);
    int code = 0;
    {
      serial::SerialLink link(workdir.path(), connections, io.context().get_executor(), &console);
      if (!link.GetSerialList().empty()) code = 13;
      if (link.GetSerialList().size() + link.Open({.name = "COM3", .baud = "9600"}).ok() != 0) code = 13;
    }
    if (code == 0 && lines.size() != 1) code = 14;
    if (code == 0 && (lines[0].find("dialout") == std::string::npos || !lines[0].ends_with("\n"))) code = 15;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 not refused for permission, 12 device not named, "
                                       "13 listed or opened, 14 not exactly one line, 15 no fix named";
}

}  // namespace
}  // namespace mervox::platform::posix
