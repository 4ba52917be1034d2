#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace mervox::platform {

// Why a board that is plugged in has no serial port that this user can open.
enum class PortlessCause {
  kNoDriver,  // the system has no driver for its USB serial chip
  kClaimed,   // another program took the device (a screen reader, most often)
  kNoAccess,  // the port is there, but this user may not open it
};

// A USB board or serial adapter that is plugged in and has no port that a
// page could list.
struct PortlessBoard {
  std::string usb_id;  // "1a86:7523": vendor and product ID, lower-case hex as sysfs writes them
  std::string kind;    // "CH340/CH341 USB serial"
  PortlessCause cause = PortlessCause::kNoDriver;
  std::string claimed_by;  // the program that took it, where the system tells ("brltty")
  std::string where;       // the system's name of the device (sysfs folder, device instance ID)
  std::uint32_t problem = 0;  // Windows: the device's problem code (28: no driver installed), 0: none
};

// What to tell the user of a board without a port, on this system: the
// cause and the fix, in Chinese for the tray and in English for the report.
struct PortlessAdvice {
  std::string cause_zh;
  std::string fix_zh;
  std::string cause_en;
  std::string fix_en;
};
PortlessAdvice AdviceFor(const PortlessBoard& board);

// The kind of a USB device that is a board or a serial adapter, by its IDs;
// none for other devices. `cdc_serial`: it has a CDC serial interface (a
// board of any maker that speaks the USB serial class).
std::optional<std::string> SerialBoardKind(std::uint16_t vendor, std::uint16_t product, bool cdc_serial);

// "1a86:7523".
std::string UsbId(std::uint16_t vendor, std::uint16_t product);

// The boards plugged in now that have no port this user can open, found
// without opening any device.
std::vector<PortlessBoard> FindPortlessBoards();

// What Windows tells of one USB device node (SetupAPI and CfgMgr32): the
// facts that FindPortlessBoards classifies, kept apart so that recorded
// facts can be classified anywhere.
struct UsbNodeFacts {
  std::string instance_id;  // USB\VID_1A86&PID_7523\5&1A2B3C&0&2
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool cdc_serial = false;      // a compatible ID of the CDC serial class (USB\Class_02&SubClass_02)
  bool has_port = false;        // it has a PortName: it is a COM port
  std::uint32_t problem = 0;    // CM_PROB_*, 0: none
  bool has_driver = true;       // a driver is installed for it
  std::string parent_id;        // the composite device that it is an interface of, if any
};
std::vector<PortlessBoard> ClassifyUsbNodes(const std::vector<UsbNodeFacts>& nodes);

// Tells when USB devices come or go, without polling: `changed` runs on
// `executor` (quickly after each change; several changes may come as one).
// Null where the system offers no such notice; the caller then learns of
// boards only when it looks.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};
std::unique_ptr<DeviceWatch> WatchUsbDevices(boost::asio::any_io_executor executor, std::function<void()> changed);

}  // namespace mervox::platform
