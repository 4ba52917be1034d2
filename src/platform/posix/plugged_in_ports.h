#pragma once

// Boards plugged in after start get COM names at once: a name "COMn" with no
// link ports/COMn stands for the n-th USB serial device present at that
// moment. The port list and open both ask here, so what they see is always
// the devices of this instant.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/serial_port.h"

namespace mervox::platform::posix {

// The first number given to a plugged-in device.
inline constexpr int kFirstPluggedInNumber = 3;

// The COM numbers of the USB serial devices among `device_names` (file
// names in the device folder): ttyACM* first, then ttyUSB*, each in numeric
// order (ttyACM2 before ttyACM10), numbered from COM3 up. Numbers in
// `linked_numbers` (links in ports/) are skipped, and devices in
// `linked_devices` are left out, since a link already names them. Other
// names are ignored.
std::vector<std::pair<int, std::string>> NumberPluggedInPorts(const std::vector<std::string>& device_names,
                                                               const std::set<int>& linked_numbers,
                                                               const std::set<std::string>& linked_devices);

// n for a name "COMn" (n > 0, no leading zero), else none.
std::optional<int> ComNumber(std::string_view name);

// The plugged-in devices of `device_dir` with their numbers, given the
// links in `ports_dir`.
std::vector<std::pair<int, std::string>> PluggedInPorts(const std::filesystem::path& ports_dir,
                                                        const std::filesystem::path& device_dir = "/dev");

// The device that the port name `name` stands for when `ports_dir` holds no
// entry of that name: the plugged-in device so numbered in `device_dir`.
std::optional<std::filesystem::path> PluggedInDevice(const std::filesystem::path& ports_dir, std::string_view name,
                                                     const std::filesystem::path& device_dir = "/dev");

// What the port name `name` opens: the entry ports_dir/name when there is
// one, else the plugged-in device of that number, else ports_dir/name (which
// then fails to open as a missing port).
std::filesystem::path LinkOrPluggedIn(const std::filesystem::path& ports_dir, std::string_view name,
                                      const std::filesystem::path& device_dir = "/dev");

// The serial devices named COMn: the links in `ports_dir` that lead to a
// terminal, and the plugged-in devices of `device_dir`, in ascending number,
// described from `sys_dir`. Nothing is opened.
std::vector<SerialDeviceInfo> ListSerialDevicesIn(const std::filesystem::path& ports_dir,
                                                  const std::filesystem::path& dev_dir,
                                                  const std::filesystem::path& sys_dir);

}  // namespace mervox::platform::posix
