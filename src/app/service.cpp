#include "app/service.h"

#include "app/browser.h"
#include "controllers/routes.h"
#include "robot/robot_state.h"
#include "serial/serial_link.h"
#include "toolchain/output_slot.h"
#include "toolchain/tool_runs.h"

namespace mervox::app {

namespace {
// Threads that complete socket operations and run the quick handlers.
constexpr unsigned kIoThreads = 2;
// Threads for handlers that wait on devices and for browser launches.
constexpr unsigned kBlockingThreads = 4;

robot::RobotSettings RobotSettingsFor(const ServiceOptions& options) {
  robot::RobotSettings settings;
  settings.port = options.robot_port;
  settings.default_address = options.robot_default_address;
  settings.discovery = options.robot_discovery;
  settings.limits = options.robot_limits;
  return settings;
}
}  // namespace

Service::Service(ServiceOptions options, Console& console)
    : options_(std::move(options)),
      console_(console),
      io_(kIoThreads,
          [&console](std::string_view what) {
            console.Print("Connection ended by an internal fault: " + std::string(what) + "\n");
          }),
      blocking_(kBlockingThreads,
                [&console](std::string_view what) {
                  console.Print("Request ended by an exception: " + std::string(what) + "\n");
                }),
      output_(std::make_unique<toolchain::OutputSlot>()),
      robot_(std::make_unique<robot::RobotState>(RobotSettingsFor(options_))),
      tool_runs_(std::make_unique<toolchain::ToolRuns>(options_.tool_limits)) {
  serial_ = std::make_unique<serial::SerialLink>(options_.workdir, ws_, tasks_, &console_);
  context_.reset(new ServiceContext{options_, console_, ws_, *serial_, *output_, *robot_, tasks_,
                                    *tool_runs_});
  routes_.reset(new controllers::RouteServices{
      options_.workdir, console_, ws_, *serial_, *output_, *robot_, *tool_runs_,
      [this] { blocking_.Post([this] { RunChrome(console_, options_); }); }});
  http::Dispatcher::Settings settings{options_.allowed_origins, controllers::NotFound, [this](std::string_view what) {
                                        console_.Print("Handler ended by an exception: " + std::string(what) + "\n");
                                      }};
  dispatcher_ = std::make_unique<http::Dispatcher>(controllers::BuildRouter(*routes_), std::move(settings));
  http::Server::Limits limits;
  limits.join_threads_per_endpoint = options_.join_threads_per_endpoint;
  limits.page_stall_limit = options_.page_stall_limit;
  // The live page of a full endpoint goes, so that its handler ends and the
  // newest page gets its thread.
  limits.make_room = [this](const std::string& endpoint) {
    if (std::optional<http::WsSlot> slot = controllers::SlotOfEndpoint(endpoint)) {
      if (std::shared_ptr<http::MessageSink> live = ws_.Take(*slot)) live->Abort();
    }
  };
  server_ = std::make_unique<http::Server>(io_.context(), *dispatcher_, blocking_, console_, std::move(limits));
}

Service::~Service() { Stop(); }

Status Service::Start() { return server_->Listen(options_.address, options_.port); }

void Service::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // The serial port closes first: a read or a write waiting on a board that
  // stopped reading ends at once, and with it the handler or pump that
  // waits, whatever the board does. No port opens after this.
  serial_->Shutdown();
  // Running tools are ended next, with everything they started, so that
  // the handlers that wait on them end too and no tool outlives the service.
  tool_runs_->StopAll();
  // Pauses and scans give way, so that the connections can end.
  robot_->Shutdown();
  server_->Stop();
  blocking_.Join();
  // Joins the pumps (they ended with their ports) and the browser launches.
  tasks_.JoinAll();
  io_.Stop();
}

}  // namespace mervox::app
