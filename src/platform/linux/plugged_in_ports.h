#pragma once

// Boards plugged in after start get COM names at once: a name "COMn" with no
// link ports/COMn stands for a USB serial device present at that moment. The
// port list and open both ask here, so what they see is always the devices
// of this instant. Without memory (a PluggedInNumbering) the devices are
// numbered in order from COM3 up; with it, numbers stay put.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/system_folders.h"
#include "platform/serial_port.h"

namespace mervox::platform::posix {

// The first number given to a plugged-in device.
inline constexpr int kFirstPluggedInNumber = 3;
// The last number a page sees (COM33). A device gets a number above it only
// while every number up to it is held by a link or a present device.
inline constexpr int kLastPluggedInNumber = 33;

// The COM numbers of the USB serial devices among `device_names` (file
// names in the device folder): ttyACM* first, then ttyUSB*, each in numeric
// order (ttyACM2 before ttyACM10), numbered from COM3 up. Numbers in
// `linked_numbers` (links in ports/) are skipped, and devices in
// `linked_devices` are left out, since a link already names them. Other
// names are ignored.
std::vector<std::pair<int, std::string>> NumberPluggedInPorts(const std::vector<std::string>& device_names,
                                                               const std::set<int>& linked_numbers,
                                                               const std::set<std::string>& linked_devices);

// Remembers the numbers given to plugged-in devices: a device keeps its
// number while it stays plugged in, pulling one never renumbers the others,
// and a device with a stable identity (its USB serial number, or its entry
// under /dev/serial/by-id or by-path) gets its number back when it comes
// again while no other device took its number. A new device takes the
// lowest number that neither a link, a present device nor an absent known
// device holds; when none up to COM33 is left, it takes the number of the
// absent device unseen the longest, which forgets it. So any number of
// devices over a day each get a number a page sees, as long as at most 31
// are plugged in at once.
class PluggedInNumbering {
 public:
  struct Present {
    std::string device;    // ttyACM0
    std::string identity;  // empty when the system gives none
  };
  // The numbers of `present` (in ttyACM, ttyUSB, numeric order), given the
  // numbers that links in ports/ take.
  std::vector<std::pair<int, std::string>> Assign(const std::vector<Present>& present,
                                                  const std::set<int>& linked_numbers);

 private:
  struct Held {
    int number;
    std::string identity;
  };
  struct Known {
    int number;
    unsigned long long last_seen;  // the Assign that last saw it present
  };
  // The numbers that known devices, absent now, will want back.
  std::set<int> ReservedNumbers(const std::set<std::string>& present_identities) const;
  std::mutex mutex_;
  std::map<std::string, Held> plugged_;  // by device name, while present
  std::map<std::string, Known> known_;   // by stable identity, present or not
  unsigned long long assigns_ = 0;
};

// The stable identity of the device `device` (ttyACM0): "usb:VID:PID:SERIAL"
// from sysfs, else "by-id:NAME" or "by-path:NAME" from the device folder's
// serial/; empty when there is none.
std::string StableIdentity(const SystemFolders& system, const std::string& device);

// Fills in what sysfs tells of the terminal `kernel_name` (ttyACM0): its
// driver, and the USB device above it, if any.
void DescribeFromSysfs(const std::filesystem::path& sys_dir, const std::string& kernel_name, SerialDeviceInfo& info);

// n for a name "COMn" (n > 0, no leading zero), else none.
std::optional<int> ComNumber(std::string_view name);

// The plugged-in devices of the device folder with their numbers, given the
// links in `ports_dir`.
std::vector<std::pair<int, std::string>> PluggedInPorts(const std::filesystem::path& ports_dir,
                                                        const SystemFolders& system = {},
                                                        PluggedInNumbering* numbering = nullptr);

// The device that the port name `name` stands for when `ports_dir` holds no
// entry of that name: the plugged-in device so numbered in the device folder.
std::optional<std::filesystem::path> PluggedInDevice(const std::filesystem::path& ports_dir, std::string_view name,
                                                     const SystemFolders& system = {},
                                                     PluggedInNumbering* numbering = nullptr);

// What the port name `name` opens: the entry ports_dir/name when there is
// one, else the plugged-in device of that number, else ports_dir/name (which
// then fails to open as a missing port).
std::filesystem::path LinkOrPluggedIn(const std::filesystem::path& ports_dir, std::string_view name,
                                      const SystemFolders& system = {},
                                      PluggedInNumbering* numbering = nullptr);

// The serial devices named COMn: the links in `ports_dir` that lead to a
// terminal, and the plugged-in devices, in ascending number, described from
// sysfs. Nothing is opened.
std::vector<SerialDeviceInfo> ListSerialDevicesIn(const std::filesystem::path& ports_dir,
                                                  const SystemFolders& system,
                                                  PluggedInNumbering* numbering = nullptr);

}  // namespace mervox::platform::posix

namespace mervox::platform {

struct PortNames::State {
  posix::PluggedInNumbering numbering;
  // Where the system shows its devices; the list, open and the tools' port
  // names all look in the same place.
  posix::SystemFolders system;
};

}  // namespace mervox::platform
