// Boards without a port, found from what the system tells of its USB
// devices: fake sysfs, /dev and /proc trees as the kernel lays them out, and
// recorded SetupAPI facts for Windows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/usb_boards_linux.h"
#include "platform/usb_boards.h"
#include <boost/asio/io_context.hpp>

#include "support/temp_dir.h"

namespace mervox::platform {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// A fake system: sys/bus/usb/devices/<device> with its interfaces inside,
// dev/ with the terminals, proc/ with processes.
class UsbTree {
 public:
  fs::path sys() const { return dir_.path() / "sys"; }
  fs::path dev() const { return dir_.path() / "dev"; }
  fs::path proc() const { return dir_.path() / "proc"; }

  // A device with its IDs; gives its folder.
  fs::path Device(const std::string& name, const std::string& vendor, const std::string& product) {
    const fs::path folder = sys() / "bus/usb/devices" / name;
    Write(folder / "idVendor", vendor);
    Write(folder / "idProduct", product);
    Write(folder / "busnum", "1");
    Write(folder / "devnum", "5");
    return folder;
  }
  // One of its interfaces, bound to `driver` ("" for none).
  fs::path Interface(const fs::path& device, int number, const std::string& cls, const std::string& sub,
                     const std::string& driver) {
    const fs::path folder = device / (device.filename().string() + ":1." + std::to_string(number));
    Write(folder / "bInterfaceClass", cls);
    Write(folder / "bInterfaceSubClass", sub);
    if (!driver.empty()) {
      fs::create_directories(sys() / "bus/usb/drivers" / driver);
      fs::create_directory_symlink(sys() / "bus/usb/drivers" / driver, folder / "driver");
    }
    return folder;
  }
  // A terminal under an interface, as cdc_acm (tty/ttyACM0) or a USB serial
  // driver (ttyUSB0) makes it, with its node in dev/ when `node`.
  void Terminal(const fs::path& interface, const std::string& name, bool under_tty, bool node) {
    fs::create_directories(under_tty ? interface / "tty" / name : interface / name);
    if (node) Write(dev() / name, "");
  }
  void Process(int pid, const std::string& program, const std::string& open_file = "") {
    Write(proc() / std::to_string(pid) / "comm", program);
    fs::create_directories(proc() / std::to_string(pid) / "fd");
    if (!open_file.empty()) fs::create_symlink(open_file, proc() / std::to_string(pid) / "fd" / "7");
  }

  std::vector<PortlessBoard> Find() const { return posix::FindPortlessBoardsIn({.dev = dev(), .sys = sys(), .proc = proc()}); }

 private:
  testing::TempDir dir_;
};

TEST(PortlessBoards, BoardsWithAPortThisUserCanOpenAndOtherDevicesAreLeftOut) {
  UsbTree tree;
  const fs::path uno = tree.Device("1-1", "2341", "0043");
  tree.Terminal(tree.Interface(uno, 0, "02", "02", "cdc_acm"), "ttyACM0", true, true);
  tree.Interface(uno, 1, "0a", "00", "cdc_acm");
  const fs::path clone = tree.Device("1-2", "1a86", "7523");
  tree.Terminal(tree.Interface(clone, 0, "ff", "01", "ch341"), "ttyUSB0", false, true);
  const fs::path mouse = tree.Device("1-3", "046d", "c077");
  tree.Interface(mouse, 0, "03", "01", "");  // no driver, but no board either
  tree.Device("usb1", "1d6b", "0002");         // the root hub
  EXPECT_TRUE(tree.Find().empty());
}

TEST(PortlessBoards, EachCauseIsNamed) {
  struct Case {
    const char* name;
    std::string vendor, product, kind;
    PortlessCause cause;
    std::string claimed_by;
  };
  const Case cases[] = {
      {"a CH340 clone without its driver", "1a86", "7523", "CH340/CH341 USB serial", PortlessCause::kNoDriver, ""},
      {"a CP2102 taken by the screen reader", "10c4", "ea60", "CP210x USB serial", PortlessCause::kClaimed, "brltty"},
      {"an FTDI adapter taken by a program that has it open", "0403", "6001", "FTDI USB serial",
       PortlessCause::kClaimed, "avrdude"},
      {"a micro:bit whose serial half has no driver", "0d28", "0204", "micro:bit (DAPLink)", PortlessCause::kNoDriver,
       ""},
      {"an Uno whose port this user cannot reach", "2341", "0043", "Arduino", PortlessCause::kNoAccess, ""},
      {"a CDC board of any maker without a driver", "1234", "5678", "USB serial (CDC)", PortlessCause::kNoDriver, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsbTree tree;
    const fs::path device = tree.Device("3-1", c.vendor, c.product);
    if (c.vendor == "1a86") {
      tree.Interface(device, 0, "ff", "01", "");
    } else if (c.vendor == "10c4") {
      tree.Interface(device, 0, "ff", "00", "usbfs");
      tree.Process(812, "brltty");
    } else if (c.vendor == "0403") {
      tree.Interface(device, 0, "ff", "ff", "usbfs");
      tree.Process(812, "brltty");  // running, but not the one that holds it
      tree.Process(4711, "avrdude", (tree.dev() / "bus/usb/001/005").string());
    } else if (c.vendor == "0d28") {
      tree.Interface(device, 0, "08", "06", "usb-storage");
      tree.Interface(device, 1, "02", "02", "");
      tree.Interface(device, 2, "0a", "00", "");
    } else if (c.vendor == "2341") {
      tree.Terminal(tree.Interface(device, 0, "02", "02", "cdc_acm"), "ttyACM0", true, /*node=*/false);
    } else {
      tree.Interface(device, 0, "02", "02", "");
    }
    const std::vector<PortlessBoard> found = tree.Find();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].usb_id, c.vendor + ":" + c.product);
    EXPECT_EQ(found[0].kind, c.kind);
    EXPECT_EQ(found[0].cause, c.cause);
    EXPECT_EQ(found[0].claimed_by, c.claimed_by);
    EXPECT_EQ(found[0].where, (tree.sys() / "bus/usb/devices/3-1").string());
  }
}

#endif  // !_WIN32

// What SetupAPI and CfgMgr32 told of real devices, as FindPortlessBoards
// gathers it on Windows.
TEST(PortlessBoards, WindowsDeviceNodesAreClassifiedByProblemAndPort) {
  const std::string clone = R"(USB\VID_1A86&PID_7523\5&2B4E1C7&0&3)";
  const std::string microbit = R"(USB\VID_0D28&PID_0204\9900000000000000000000000000000000000000)";
  const std::string ftdi = R"(USB\VID_0403&PID_6001\A50285BI)";
  const std::vector<UsbNodeFacts> nodes = {
      // A CH340 clone without the maker's driver: problem 28, no port.
      {clone, 0x1a86, 0x7523, false, false, 28, false, ""},
      // A micro:bit: the composite device and its drive are fine, its
      // serial interface has no driver.
      {microbit, 0x0d28, 0x0204, false, false, 0, true, ""},
      {R"(USB\VID_0D28&PID_0204&MI_00\7&1&0&0000)", 0x0d28, 0x0204, false, false, 0, true, microbit},
      {R"(USB\VID_0D28&PID_0204&MI_01\7&1&0&0001)", 0x0d28, 0x0204, true, false, 28, false, microbit},
      // An FTDI adapter with its driver: its port sits on the FTDI bus.
      {ftdi, 0x0403, 0x6001, false, false, 0, true, ""},
      // An Uno that is a COM port.
      {R"(USB\VID_2341&PID_0043\75735323130351F0A1C1)", 0x2341, 0x0043, true, true, 0, true, ""},
      // A keyboard without a driver is no board.
      {R"(USB\VID_046D&PID_C31C\6&1&0&4)", 0x046d, 0xc31c, false, false, 28, false, ""},
  };
  const std::vector<PortlessBoard> found = ClassifyUsbNodes(nodes);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].usb_id, "1a86:7523");
  EXPECT_EQ(found[0].kind, "CH340/CH341 USB serial");
  EXPECT_EQ(found[0].cause, PortlessCause::kNoDriver);
  EXPECT_EQ(found[0].problem, 28u);
  EXPECT_EQ(found[0].where, clone);
  EXPECT_EQ(found[1].usb_id, "0d28:0204");
  EXPECT_EQ(found[1].where, microbit);  // the board, not its interface
}

#ifdef _WIN32
// Under Wine no USB board is present; the real calls run and find none.
TEST(PortlessBoards, TheSystemsOwnListAndNoticesWork) {
  EXPECT_TRUE(FindPortlessBoards().empty());
  boost::asio::io_context io;
  std::unique_ptr<DeviceWatch> watch = WatchUsbDevices(io.get_executor(), [] {});
  watch.reset();  // with or without notices on this system, it goes quietly
}
#endif

}  // namespace
}  // namespace mervox::platform
