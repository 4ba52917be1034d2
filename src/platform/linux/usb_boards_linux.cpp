#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/serial_access.h"
#include "platform/linux/usb_boards_linux.h"

namespace mervox::platform {

namespace posix {

namespace {

std::string ReadLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string value;
  std::getline(in, value);
  return value;
}

std::optional<std::uint16_t> ReadHex16(const std::filesystem::path& file) {
  const std::string text = ReadLine(file);
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::size_t used = 0;
  try {
    const unsigned long value = std::stoul(text, &used, 16);
    if (used != text.size()) return std::nullopt;
    return static_cast<std::uint16_t>(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string DriverOf(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path driver = std::filesystem::read_symlink(folder / "driver", ec);
  return ec ? std::string() : driver.filename().string();
}

// The program that holds the device through usbfs: the process with
// /dev/bus/usb/BBB/DDD open, where this user may look, else a screen reader
// that is known to take USB serial chips.
std::string ClaimingProgram(const std::filesystem::path& usb_device, const SystemFolders& system) {
  const std::string bus = ReadLine(usb_device / "busnum");
  const std::string number = ReadLine(usb_device / "devnum");
  std::string node;
  if (!bus.empty() && !number.empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d/%03d", std::atoi(bus.c_str()), std::atoi(number.c_str()));
    node = (system.dev / "bus" / "usb" / name).string();
  }
  std::string screen_reader;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(system.proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string program = ReadLine(it->path() / "comm");
    if (program == "brltty") screen_reader = program;
    if (node.empty()) continue;
    std::error_code fd_ec;
    for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd->path(), link_ec).string() == node) return program;
    }
  }
  return screen_reader;
}

}  // namespace

std::vector<PortlessBoard> FindPortlessBoardsIn(const SystemFolders& system) {
  std::vector<PortlessBoard> boards;
  std::error_code ec;
  const std::filesystem::path devices = system.sys / "bus" / "usb" / "devices";
  for (std::filesystem::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(':') != std::string::npos) continue;  // an interface, seen with its device
    const std::optional<std::uint16_t> vendor = ReadHex16(it->path() / "idVendor");
    const std::optional<std::uint16_t> product = ReadHex16(it->path() / "idProduct");
    if (!vendor || !product) continue;

    // Its interfaces: "1-2:1.0" and so on, in the device's folder.
    bool cdc_serial = false;
    bool claimed = false;
    std::vector<std::string> ttys;
    std::error_code iface_ec;
    for (std::filesystem::directory_iterator iface(it->path(), iface_ec), iface_end; !iface_ec && iface != iface_end;
         iface.increment(iface_ec)) {
      const std::string iface_name = iface->path().filename().string();
      if (iface_name.rfind(name + ":", 0) != 0) continue;
      if (ReadLine(iface->path() / "bInterfaceClass") == "02" && ReadLine(iface->path() / "bInterfaceSubClass") == "02")
        cdc_serial = true;
      if (DriverOf(iface->path()) == "usbfs") claimed = true;
      // cdc_acm puts its terminal under tty/, the USB serial drivers beside.
      std::error_code tty_ec;
      for (std::filesystem::directory_iterator tty(iface->path() / "tty", tty_ec), tty_end; !tty_ec && tty != tty_end;
           tty.increment(tty_ec))
        ttys.push_back(tty->path().filename().string());
      for (std::filesystem::directory_iterator entry(iface->path(), tty_ec), entry_end; !tty_ec && entry != entry_end;
           entry.increment(tty_ec)) {
        const std::string entry_name = entry->path().filename().string();
        if (entry_name.rfind("tty", 0) == 0 && entry_name != "tty") ttys.push_back(entry_name);
      }
    }
    const std::optional<std::string> kind = SerialBoardKind(*vendor, *product, cdc_serial);
    if (!kind) continue;

    PortlessBoard board{UsbId(*vendor, *product), *kind, PortlessCause::kNoDriver, "", it->path().string()};
    if (!ttys.empty()) {
      bool usable = false;
      for (const std::string& tty : ttys) usable |= ::access((system.dev / tty).c_str(), R_OK | W_OK) == 0;
      if (usable) continue;
      board.cause = PortlessCause::kNoAccess;
    } else if (claimed) {
      board.cause = PortlessCause::kClaimed;
      board.claimed_by = ClaimingProgram(it->path(), system);
    }
    boards.push_back(std::move(board));
  }
  return boards;
}

}  // namespace posix

std::vector<PortlessBoard> FindPortlessBoards() { return posix::FindPortlessBoardsIn({}); }

PortlessAdvice AdviceFor(const PortlessBoard& board) {
  switch (board.cause) {
    case PortlessCause::kNoDriver:
      return {"系统中没有它的驱动", "请安装它的驱动（内核模块 ch341、cp210x、ftdi_sio、pl2303 或 cdc_acm），然后重新插入开发板",
              "no driver is bound to it",
              "install its kernel driver (ch341, cp210x, ftdi_sio, pl2303 or cdc_acm), then plug it in again"};
    case PortlessCause::kClaimed: {
      const std::string by = board.claimed_by.empty() ? std::string() : "（" + board.claimed_by + "）";
      const std::string by_en = board.claimed_by.empty() ? std::string("another program") : board.claimed_by;
      if (board.claimed_by == "brltty" || board.claimed_by.empty())
        return {"它被其他程序占用" + by, "请卸载盲文显示程序 brltty（sudo apt remove brltty），然后重新插入开发板",
                "taken by " + by_en, "remove the braille display program brltty (sudo apt remove brltty), then plug it in again"};
      return {"它被其他程序占用" + by, "请关闭该程序，然后重新插入开发板", "taken by " + by_en,
              "end that program, then plug the board in again"};
    }
    case PortlessCause::kNoAccess:
      return {"当前用户无权打开它的串口", "请把用户加入 dialout 组（sudo usermod -aG dialout $USER），然后注销并重新登录",
              "this user may not open its port", std::string(kSerialAccessFix)};
  }
  return {};
}

}  // namespace mervox::platform
