#include "platform/qt/display.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace mervox::platform::qt {

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kFirstX11TcpPort = 6000;

// Connects a socket without waiting longer than the time-out; the socket is
// closed again at once.
bool Connects(int family, const sockaddr* address, socklen_t length) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool connected = ::connect(fd, address, length) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    connected = ::poll(&p, 1, kConnectTimeoutMs) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

bool ConnectsLocal(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return Connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length);
}

bool ConnectsTcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) connected = Connects(a->ai_family, a->ai_addr, a->ai_addrlen);
  ::freeaddrinfo(found);
  return connected;
}

// "[host]:number[.screen]"; "unix" or no host is the local socket.
bool X11Reachable(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  std::string_view rest = std::string_view(display).substr(colon + 1);
  rest = rest.substr(0, rest.find('.'));
  if (rest.empty() || rest.size() > 4 || rest.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const int number = std::atoi(std::string(rest).c_str());
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    return ConnectsLocal(path, true) || ConnectsLocal(path, false);
  }
  return ConnectsTcp(host, kFirstX11TcpPort + number);
}

bool WaylandReachable(const DisplayEnvironment& environment) {
  const std::string& name = environment.wayland_display;
  if (name.empty()) return false;
  if (name.front() == '/') return ConnectsLocal(name, false);
  if (environment.runtime_dir.empty()) return false;
  return ConnectsLocal(environment.runtime_dir + "/" + name, false);
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

DisplayEnvironment DisplayEnvironment::FromProcess() {
  return {Variable("DISPLAY"), Variable("WAYLAND_DISPLAY"), Variable("XDG_RUNTIME_DIR")};
}

DisplayKind ReachableDisplay(const DisplayEnvironment& environment) {
  if (!environment.display.empty() && X11Reachable(environment.display)) return DisplayKind::kX11;
  if (WaylandReachable(environment)) return DisplayKind::kWayland;
  return DisplayKind::kNone;
}

}  // namespace mervox::platform::qt
