// Two services on one address, as two users' instances in two sessions,
// told by a stand-in for the console-session watch which session is at the
// screen: the one at the screen serves, the other gives the address, its
// connections and its serial port up, and takes them back when the screen
// is its own again.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/service.h"
#include "serial/serial_link.h"
#include "support/client.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "serial/pty.h"
#endif

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
using platform::ScreenOwner;

std::uint16_t FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

// One user's instance: a service in a folder of its own on the shared port.
class Instance {
 public:
  Instance(std::uint16_t port, const std::string& board)
      : console_([this](std::string_view text) {
          std::lock_guard lock(mutex_);
          output_ += text;
        }) {
#ifndef _WIN32
    if (!board.empty()) {
      std::filesystem::create_directories(dir_.path() / "ports");
      std::filesystem::create_symlink(board, dir_.path() / "ports" / "COM3");
    }
#else
    (void)board;
#endif
    app::ServiceOptions options;
    options.port = port;
    options.workdir = dir_.path();
    service_ = std::make_unique<app::Service>(options, console_);
  }
  ~Instance() { service_->Stop(); }

  void Serve() {
    service_->KeepListening(3s, [this](const app::ListeningState& state) {
      std::lock_guard lock(mutex_);
      states_.push_back(state);
      changed_.notify_all();
    });
  }

  app::Service& service() { return *service_; }

  // Waits until the service says it listens (or not).
  bool WaitListening(bool listening, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !states_.empty() && states_.back().listening == listening; });
  }
  app::ListeningState Last() {
    std::lock_guard lock(mutex_);
    return states_.empty() ? app::ListeningState{} : states_.back();
  }

 private:
  TempDir dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::vector<app::ListeningState> states_;
  Console console_;
  std::unique_ptr<app::Service> service_;
};

TEST(ScreenSwitch, TheSessionAtTheScreenServesAndTheOtherGivesEverythingUp) {
#ifndef _WIN32
  Pty board;
  const std::string board_path = board.slave_path();
#else
  const std::string board_path;  // COM3 of the Wine run
#endif
  const std::uint16_t port = FreePort();
  Instance first(port, board_path), second(port, board_path);
  // The first user is at the screen; the second one's instance starts in
  // the background and never takes the port.
  first.service().FollowScreen(ScreenOwner::kThisSession);
  second.service().FollowScreen(ScreenOwner::kOtherSession);
  first.Serve();
  second.Serve();
  ASSERT_TRUE(first.WaitListening(true, 2s));
  EXPECT_TRUE(second.Last().yielded);
  EXPECT_FALSE(second.Last().listening);
  EXPECT_NE(second.service().Report().find("another user's session holds the service"), std::string::npos);

  ASSERT_TRUE(first.service().context().serial.Open({.name = "COM3", .baud = "9600"}).ok());
  WsClient page;
  ASSERT_TRUE(page.Connect(port, "/ws/device"));

  // The console switches to the second user.
  const auto switched = std::chrono::steady_clock::now();
  first.service().FollowScreen(ScreenOwner::kOtherSession);
  second.service().FollowScreen(ScreenOwner::kThisSession);
  ASSERT_TRUE(second.WaitListening(true, 2s)) << "the newly active session's instance does not listen";
  EXPECT_LT(std::chrono::steady_clock::now() - switched, 2s);
  EXPECT_TRUE(first.Last().yielded);
  EXPECT_TRUE(page.WaitClosed(2s)) << "the inactive session's page stayed connected";
  EXPECT_FALSE(first.service().context().serial.HeldPort().has_value()) << "the inactive session kept the port";
  // The board is free for the user at the screen.
  EXPECT_TRUE(second.service().context().serial.Open({.name = "COM3", .baud = "9600"}).ok());
  EXPECT_EQ(HttpRequest(port, "GET", "/").status, 200u);

  // And back: nobody says who is at the screen any more (the session
  // manager went). The second instance holds the port and keeps it; the
  // first one waits, and takes the port once it is free.
  first.service().FollowScreen(ScreenOwner::kUnknown);
  second.service().FollowScreen(ScreenOwner::kUnknown);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(second.Last().listening);
  EXPECT_FALSE(first.Last().listening);
  EXPECT_FALSE(first.Last().yielded);
  second.service().Stop();
  EXPECT_TRUE(first.WaitListening(true, 5s)) << "the port went free and nobody took it";
}

// Told that another session is at the screen before it first binds, an
// instance never holds the port, not even for a moment.
TEST(ScreenSwitch, AnInstanceStartedInAnInactiveSessionNeverBinds) {
  const std::uint16_t port = FreePort();
  Instance instance(port, "");
  instance.service().FollowScreen(ScreenOwner::kOtherSession);
  instance.Serve();
  EXPECT_TRUE(instance.Last().yielded);
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor other(io);
  boost::system::error_code ec;
  other.open(boost::asio::ip::tcp::v4());
  other.bind({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  EXPECT_FALSE(ec) << "the inactive instance holds the port: " << ec.message();
}

}  // namespace
}  // namespace mervox::testing
