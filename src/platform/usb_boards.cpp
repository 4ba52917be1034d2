#include "platform/usb_boards.h"

#include <cstdio>
#include <map>

namespace mervox::platform {

namespace {

constexpr int kAnyProduct = -1;

struct KnownChip {
  std::uint16_t vendor;
  int product;  // kAnyProduct: every product of the vendor
  const char* kind;
};

// Boards and USB serial chips that classroom boards carry.
constexpr KnownChip kKnownChips[] = {
    {0x2341, kAnyProduct, "Arduino"},
    {0x2a03, kAnyProduct, "Arduino"},
    {0x1a86, 0x7523, "CH340/CH341 USB serial"},
    {0x1a86, 0x5523, "CH341 USB serial"},
    {0x1a86, 0x55d4, "CH9102 USB serial"},
    {0x1a86, 0x55d3, "CH343 USB serial"},
    {0x10c4, 0xea60, "CP210x USB serial"},
    {0x10c4, 0xea70, "CP210x USB serial"},
    {0x0403, 0x6001, "FTDI USB serial"},
    {0x0403, 0x6010, "FTDI USB serial"},
    {0x0403, 0x6011, "FTDI USB serial"},
    {0x0403, 0x6014, "FTDI USB serial"},
    {0x0403, 0x6015, "FTDI USB serial"},
    {0x067b, 0x2303, "PL2303 USB serial"},
    {0x067b, 0x23a3, "PL2303 USB serial"},
    {0x0d28, 0x0204, "micro:bit (DAPLink)"},
};

// Problems of a device node that mean that no driver runs it.
bool IsDriverProblem(std::uint32_t problem) {
  switch (problem) {
    case 1:   // CM_PROB_NOT_CONFIGURED
    case 10:  // CM_PROB_FAILED_START
    case 18:  // CM_PROB_REINSTALL
    case 28:  // CM_PROB_FAILED_INSTALL
    case 31:  // CM_PROB_FAILED_ADD
    case 39:  // CM_PROB_DRIVER_FAILED_LOAD
    case 52:  // CM_PROB_UNSIGNED_DRIVER
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> SerialBoardKind(std::uint16_t vendor, std::uint16_t product, bool cdc_serial) {
  for (const KnownChip& chip : kKnownChips) {
    if (chip.vendor == vendor && (chip.product == kAnyProduct || chip.product == product)) return chip.kind;
  }
  if (cdc_serial) return "USB serial (CDC)";
  return std::nullopt;
}

std::string UsbId(std::uint16_t vendor, std::uint16_t product) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
  return text;
}

std::vector<PortlessBoard> ClassifyUsbNodes(const std::vector<UsbNodeFacts>& nodes) {
  // A composite board (a micro:bit, a Leonardo) is one device with several
  // nodes: it has a port when any of them is one.
  std::map<std::string, bool> device_has_port;
  auto device_of = [](const UsbNodeFacts& node) { return node.parent_id.empty() ? node.instance_id : node.parent_id; };
  for (const UsbNodeFacts& node : nodes) device_has_port[device_of(node)] |= node.has_port;

  std::vector<PortlessBoard> boards;
  std::map<std::string, bool> reported;
  for (const UsbNodeFacts& node : nodes) {
    const std::string device = device_of(node);
    if (device_has_port[device] || reported[device]) continue;
    const std::optional<std::string> kind = SerialBoardKind(node.vendor, node.product, node.cdc_serial);
    if (!kind) continue;
    // Without a driver problem, a node without a port is a board's other
    // half (its drive, its debugger); its serial node tells.
    if (!IsDriverProblem(node.problem) && node.has_driver) continue;
    boards.push_back(PortlessBoard{UsbId(node.vendor, node.product), *kind, PortlessCause::kNoDriver, "", device,
                                   node.problem});
    reported[device] = true;
  }
  return boards;
}

}  // namespace mervox::platform
