#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string_view>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "platform/usb_boards.h"

namespace mervox::platform {

namespace {

using namespace std::chrono_literals;

// A device's driver and its terminal come a moment after the device: the
// look waits until the kernel has said nothing for this long.
constexpr auto kSettleTime = 700ms;

// The kernel's device notices (uevents), read in the I/O thread's reactor:
// nothing runs while no device comes or goes.
class UeventWatch : public DeviceWatch {
 public:
  struct State : std::enable_shared_from_this<State> {
    State(boost::asio::any_io_executor executor, int fd, std::function<void()> changed)
        : strand(boost::asio::make_strand(executor)), socket(strand, fd), settle(strand), changed(std::move(changed)) {}

    void ReadMore() {
      socket.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                        [self = shared_from_this()](boost::system::error_code ec) { self->Readable(ec); });
    }

    void Readable(boost::system::error_code ec) {
      if (ec || stopped) return;
      bool relevant = false;
      for (;;) {
        const ssize_t n = ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        // "add@/devices/...\0ACTION=add\0SUBSYSTEM=usb\0...": USB devices
        // and terminals are what make a board appear or go.
        const std::string_view notice(buffer.data(), static_cast<std::size_t>(n));
        relevant |= notice.find(std::string_view("SUBSYSTEM=usb\0", 14)) != std::string_view::npos ||
                    notice.find(std::string_view("SUBSYSTEM=tty\0", 14)) != std::string_view::npos;
      }
      if (relevant) {
        settle.expires_after(kSettleTime);
        settle.async_wait([self = shared_from_this()](boost::system::error_code wait_ec) {
          if (!wait_ec && !self->stopped) self->changed();
        });
      }
      ReadMore();
    }

    void Stop() {
      stopped = true;
      boost::system::error_code ignored;
      settle.cancel();
      socket.close(ignored);
    }

    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::posix::stream_descriptor socket;
    boost::asio::steady_timer settle;
    std::function<void()> changed;
    std::array<char, 8192> buffer{};
    bool stopped = false;
  };

  explicit UeventWatch(std::shared_ptr<State> state) : state_(std::move(state)) {
    boost::asio::post(state_->strand, [state = state_] { state->ReadMore(); });
  }
  ~UeventWatch() override {
    boost::asio::post(state_->strand, [state = state_] { state->Stop(); });
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<DeviceWatch> WatchUsbDevices(boost::asio::any_io_executor executor, std::function<void()> changed) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return nullptr;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;  // the kernel's own notices
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<UeventWatch>(std::make_shared<UeventWatch::State>(std::move(executor), fd, std::move(changed)));
}

}  // namespace mervox::platform
