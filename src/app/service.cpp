#include "app/service.h"

#include "app/browser.h"
#include "mervox_version.h"
#include "platform/port_holder.h"
#include "platform/tool_paths.h"
#include "toolchain/last_run.h"
#include "util/platform_site.h"
#include "controllers/not_found.h"
#include "controllers/routes.h"
#include "robot/robot_state.h"
#include "serial/serial_link.h"
#include "toolchain/tool_runs.h"

namespace mervox::app {

namespace {
// The thread that completes socket and serial operations and runs the quick
// handlers. One is plenty for a classroom PC's few pages, and it handles a
// board's chunk and its page write in one wake-up.
constexpr unsigned kIoThreads = 1;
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
      robot_(std::make_unique<robot::RobotState>(RobotSettingsFor(options_))),
      tool_runs_(std::make_unique<toolchain::ToolRuns>(options_.tool_limits)),
      tool_versions_(std::make_unique<ToolVersions>(options_.workdir, options_.tool_version_limit)) {
  serial_ = std::make_unique<serial::SerialLink>(options_.workdir, page_connections_, io_.context().get_executor(),
                                                 &console_);
  context_.reset(new controllers::ServiceContext{
      options_.workdir, options_.user_files.empty() ? options_.workdir : options_.user_files, console_, page_connections_, page_log_, *serial_, *robot_, *tool_runs_, tasks_,
      [this] { blocking_.Post([this] { OpenContestPage(console_, options_); }); }, [this] { return Report(); }});
  http::Dispatcher::Settings settings{
      .allowed_origins = options_.allowed_origins,
      .not_found = controllers::NotFound,
      .on_fault = [this](std::string_view what) { console_.Print("Handler ended by an exception: " + std::string(what) + "\n"); },
      .on_allowed_page = [this](std::string_view origin) { page_log_.Reached(origin); },
  };
  dispatcher_ = std::make_unique<http::Dispatcher>(controllers::BuildRouter(*context_), std::move(settings));
  http::Server::Limits limits;
  limits.join_threads_per_endpoint = options_.join_threads_per_endpoint;
  limits.page_stall_limit = options_.page_stall_limit;
  server_ = std::make_unique<http::Server>(io_.context(), *dispatcher_, blocking_, console_, std::move(limits));
  ListenKeeper::Hooks hooks;
  hooks.listen = [this] { return server_->Listen(options_.address, options_.port); };
  hooks.unlisten = [this] {
    server_->Unlisten();
    serial_->CloseHeldPort();
  };
  hooks.holder = [this] { return platform::ListenerHolder(options_.port); };
  hooks.on_change = [this](const ListeningState& state) {
    if (on_listen_change_) on_listen_change_(state);
  };
  keeper_ = std::make_unique<ListenKeeper>(options_.address + ":" + std::to_string(options_.port), std::move(hooks));
  serial_facts_ = [this] {
    SerialFacts facts;
    if (std::optional<serial::PortSnapshot> held = serial_->HeldPort()) {
      facts.held = SerialFacts::HeldPort{held->name, held->baud, held->bytes_in, held->bytes_out};
    }
    facts.present = serial_->ListDevices();
    facts.portless = platform::FindPortlessBoards();
    return facts;
  };
}

Service::~Service() { Stop(); }

Status Service::Start() { return keeper_->Start(/*retry=*/false); }

void Service::KeepListening(std::chrono::milliseconds period, std::function<void(const ListeningState&)> on_change) {
  on_listen_change_ = std::move(on_change);
  retry_period_ = period;
  keeper_->set_period(period);
  (void)keeper_->Start(/*retry=*/true);
}

void Service::FollowScreen(platform::ScreenOwner owner) {
  if (owner == platform::ScreenOwner::kOtherSession) {
    keeper_->StandAside();
  } else {
    keeper_->Resume();
  }
}

std::string Service::Report() {
  ReportFacts facts;
  facts.version = options_.version.empty() ? kVersion : options_.version;
  facts.system = std::string(platform::kSystemName);
  facts.workdir = options_.workdir;
  facts.user_files = options_.user_files;
  facts.written = std::chrono::system_clock::now();
  facts.listening = keeper_->State();
  facts.retry_period = retry_period_;
  facts.allowed_origins = options_.allowed_origins;
  for (pages::Page page : pages::kAllPages) {
    facts.pages[static_cast<std::size_t>(page)] = page_log_.Get(page);
  }
  facts.browser_gate = {BuildPolicyPatterns(), platform::ReadBrowserPolicies(), page_log_.LastReached()};
  if (serial_facts_) facts.serial = serial_facts_();
  facts.tools = CheckToolchain(options_.workdir, *tool_versions_);
  facts.robot_address = robot_->BotIP();
  facts.robot_default_address = options_.robot_default_address;
  facts.last_run = tool_runs_->last_run().Get();
  facts.console = console_.Recent();
  facts.console_dropped = console_.Dropped();
  return FormatReport(facts);
}

void Service::WatchBoards(BoardNotices::Finder find, BoardNotices::Notify notify) {
  board_notices_ = std::make_unique<BoardNotices>(std::move(find), std::move(notify));
  auto look = [this] {
    Status started = tasks_.Start([this] { board_notices_->Look(); });
    if (!started.ok()) console_.Print("cannot look at the USB boards: " + started.message() + "\n");
  };
  device_watch_ = platform::WatchUsbDevices(io_.context().get_executor(), look);
  look();
}

void Service::Stop() {
  if (stopped_) return;
  stopped_ = true;
  device_watch_.reset();  // no new looks
  // No new bind while the rest goes.
  keeper_->Stop();
  // The serial port closes first: a read or a write waiting on a board that
  // stopped reading ends at once, and with it the handler or pump that
  // waits, whatever the board does. No port opens after this.
  serial_->Shutdown();
  // Running tools are ended next, with everything they started, so that
  // the handlers that wait on them end too and no tool outlives the service.
  tool_runs_->StopAll();
  tool_versions_->Stop();
  // Pauses and scans give way, so that the connections can end.
  robot_->Shutdown();
  server_->Stop();
  blocking_.Join();
  // Joins the browser launches.
  tasks_.JoinAll();
  // The closed port's pump ends on the I/O thread: it must have ended before
  // that thread stops, or nothing would end it.
  serial_->WaitForPumps();
  io_.Stop();
  // A look at the boards that a device change started meanwhile.
  tasks_.JoinAll();
}

}  // namespace mervox::app
