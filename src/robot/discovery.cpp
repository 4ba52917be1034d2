/*
 * Makes the service known on the local network by repeating one fixed UDP message, then sends the
 * page the robot information text held at that moment. Control runs from ScanRobot through GetIP,
 * which picks the address to send from, to UDPBroadcast, which sets up the socket and sends. An
 * empty address means "any address" along this path, so a failed interface listing does not stop
 * the announcing. Nothing here listens for replies; the information text is read from the link's
 * shared state.
 */
#include "robot/discovery.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <memory>

namespace mervox::robot {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;

// "这是一个手机端 IRemoter 上线时发送给广播消息: find device"
constexpr char kAnnouncementBytes[] =
    "\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE4\xB8\xAA\xE6\x89\x8B\xE6\x9C\xBA\xE7\xAB\xAF"
    " IRemoter "
    "\xE4\xB8\x8A\xE7\xBA\xBF\xE6\x97\xB6\xE5\x8F\x91\xE9\x80\x81\xE7\xBB\x99\xE5\xB9\xBF"
    "\xE6\x92\xAD\xE6\xB6\x88\xE6\x81\xAF"
    ": find device";

// The first twelve bytes of an IPv4-mapped IPv6 address; the IPv4 address is the remaining four.
constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The four bytes of an IPv4 entry, in either form; empty for anything else.
std::vector<std::uint8_t> Ipv4Bytes(const std::vector<std::uint8_t>& address) {
  if (address.size() == 4) return address;
  if (address.size() == 16 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin())) {
    return std::vector<std::uint8_t>(address.begin() + 12, address.end());
  }
  return {};
}

// Needs four bytes, so callers must rule out the empty result of Ipv4Bytes first. to_string widens
// each byte to int and prints it as a number, not as a character.
std::string DottedText(const std::vector<std::uint8_t>& v4) {
  return std::to_string(v4[0]) + '.' + std::to_string(v4[1]) + '.' + std::to_string(v4[2]) + '.' +
         std::to_string(v4[3]);
}

// Sets up the announcement socket; an error text when that fails.
Result<std::unique_ptr<udp::socket>> OpenAnnouncer(asio::io_context& io, const DiscoverySettings& settings,
                                                  std::string_view local_address) {
  error_code ec;
  asio::ip::address_v4 local = asio::ip::address_v4::any();
  if (!local_address.empty()) {
    local = asio::ip::make_address_v4(std::string(local_address), ec);
    if (ec) return Error{ErrorCode::kIoError, "announce from " + std::string(local_address) + ": " + ec.message()};
  }
  const asio::ip::address destination = asio::ip::make_address(settings.destination, ec);
  if (ec) return Error{ErrorCode::kIoError, "announce to " + settings.destination + ": " + ec.message()};

  auto socket = std::make_unique<udp::socket>(io);
  socket->open(udp::v4(), ec);
  if (ec) return Error{ErrorCode::kIoError, "announce: open: " + ec.message()};
  // Must be set before connect: systems may refuse a broadcast destination on a socket without
  // this option.
  socket->set_option(asio::socket_base::broadcast(true), ec);
  if (ec) return Error{ErrorCode::kIoError, "announce: broadcast: " + ec.message()};
  // Port 0 lets the system choose a free local port.
  socket->bind(udp::endpoint(local, 0), ec);
  if (ec) return Error{ErrorCode::kIoError, "announce: bind " + std::string(local_address) + ": " + ec.message()};
  // Fixes the destination once, so that the sending loop can call send without naming an endpoint.
  socket->connect(udp::endpoint(destination, settings.port), ec);
  if (ec) return Error{ErrorCode::kIoError, "announce: connect: " + ec.message()};
  return socket;
}

}  // namespace

// The length leaves out the literal's closing zero byte, which must not go out with the message.
const std::string_view kAnnouncement(kAnnouncementBytes, sizeof kAnnouncementBytes - 1);

std::string ChooseLocalAddress(const std::vector<platform::InterfaceAddress>& interfaces) {
  constexpr std::array<std::string_view, 3> kWanted = {"192.168", "10.10.", "172.20"};
  for (const platform::InterfaceAddress& entry : interfaces) {
    if (!entry.has_mask) continue;
    const std::vector<std::uint8_t> v4 = Ipv4Bytes(entry.address);
    if (v4.empty() || v4[0] == 127) continue;
    const std::string text = DottedText(v4);
    const bool wanted = std::any_of(kWanted.begin(), kWanted.end(),
                                    [&](std::string_view piece) { return text.find(piece) != std::string::npos; });
    if (wanted) return text;
  }
  return "";
}

std::string GetIP() {
  Result<std::vector<platform::InterfaceAddress>> interfaces = platform::ListInterfaceAddresses();
  return interfaces ? ChooseLocalAddress(*interfaces) : std::string();
}

void UDPBroadcast(RobotLink& link, std::string_view local_address) {
  const DiscoverySettings& settings = link.state.settings().discovery;
  // Declared before the socket so that it is destroyed after it; the socket refers to this
  // context.
  asio::io_context io;
  Result<std::unique_ptr<udp::socket>> socket = OpenAnnouncer(io, settings, local_address);
  if (!socket) {
    link.console.Error(socket.message() + "\n");
    return;
  }
  for (int sent = 0; sent < settings.max_announcements; ++sent) {
    error_code ignored;  // a lost announcement is made good by the next one
    (*socket)->send(asio::buffer(kAnnouncement.data(), kAnnouncement.size()), 0, ignored);
    // The pause also follows the last announcement; a false result ends the sending early.
    if (!link.Pause(settings.interval)) return;
  }
}

void ScanRobot(RobotLink& link) {
  UDPBroadcast(link, GetIP());
  if (!link.cancelled()) link.pages.SendToRobotPage(link.state.BotInfoStr());
}

}  // namespace mervox::robot
