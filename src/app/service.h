#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/board_notices.h"
#include "app/diagnostics_report.h"
#include "app/listening.h"
#include "app/service_options.h"
#include "controllers/service_context.h"
#include "http/dispatcher.h"
#include "http/io_runner.h"
#include "http/server.h"
#include "http/page_connections.h"
#include "platform/console_session.h"
#include "pages/page_log.h"
#include "util/blocking_pool.h"
#include "util/console.h"
#include "util/status.h"
#include "util/task_group.h"

namespace mervox::app {

// One running service and all of its process-wide state: the pages'
// connections, the serial port, the tool-output slot and the robot
// state. The program makes one; tests make as many as they like, each on
// its own port and folder.
class Service {
 public:
  Service(ServiceOptions options, Console& console);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds the listener and serves in the background.
  Status Start();
  // The same, and while the address cannot be bound, tries again every
  // `period` until it binds; `on_change` hears of each change (from any
  // thread), the first attempt's result included.
  void KeepListening(std::chrono::milliseconds period, std::function<void(const ListeningState&)> on_change);
  // Follows the console: while another session is at the screen its own
  // instance serves, so this one gives the address up, ends its
  // connections and closes its serial port; when the screen is this
  // session's again (or nobody says), it listens again.
  void FollowScreen(platform::ScreenOwner owner);
  // Ends every connection and background task, in order.
  void Stop();

  ListeningState Listening() const { return keeper_->State(); }
  // The diagnostics report (see FormatReport). Quick: the tools' versions
  // are asked in the background, once per tool file (ToolVersions).
  std::string Report();
  // Tells `notify` of each board without a port that is plugged in (see
  // BoardNotices), as `find` sees them: now, and after each USB change.
  void WatchBoards(BoardNotices::Finder find, BoardNotices::Notify notify);
  // Where the report's serial facts come from; by default the held port of
  // the serial link and the devices the system lists, none of them opened.
  void SetSerialFacts(SerialFactsProvider provider) { serial_facts_ = std::move(provider); }

  std::uint16_t port() const { return server_->port(); }
  controllers::ServiceContext& context() { return *context_; }
  http::Server& server() { return *server_; }

 private:
  ServiceOptions options_;
  Console& console_;
  http::IoRunner io_;
  BlockingPool blocking_;
  http::PageConnections page_connections_;
  pages::PageLog page_log_;
  std::unique_ptr<serial::SerialLink> serial_;
  std::unique_ptr<robot::RobotState> robot_;
  std::unique_ptr<toolchain::ToolRuns> tool_runs_;
  std::unique_ptr<ToolVersions> tool_versions_;
  TaskGroup tasks_{[this](std::string_view what) {
    console_.Print("Background task ended by an exception: " + std::string(what) + "\n");
  }};
  std::unique_ptr<controllers::ServiceContext> context_;
  std::unique_ptr<http::Dispatcher> dispatcher_;
  std::unique_ptr<http::Server> server_;
  std::unique_ptr<ListenKeeper> keeper_;
  std::function<void(const ListeningState&)> on_listen_change_;  // set before the first attempt
  std::chrono::milliseconds retry_period_{0};
  SerialFactsProvider serial_facts_;
  std::unique_ptr<BoardNotices> board_notices_;
  std::unique_ptr<platform::DeviceWatch> device_watch_;
  bool stopped_ = false;
};

}  // namespace mervox::app
