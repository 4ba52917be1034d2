#include "app/service.h"

#include "controllers/routes.h"
#include "robot/robot_state.h"
#include "serial/serial_link.h"
#include "serial/worker.h"
#include "toolchain/output_slot.h"

namespace mervox::app {

namespace {
// Threads that complete socket operations; handlers run on threads of their own.
constexpr unsigned kIoThreads = 2;
constexpr std::size_t kWorkerCapacity = 100;

robot::RobotSettings RobotSettingsFor(const ServiceOptions& options) {
  robot::RobotSettings settings;
  settings.port = options.robot_port;
  settings.default_address = options.robot_default_address;
  settings.discovery = options.robot_discovery;
  return settings;
}
}  // namespace

Service::Service(ServiceOptions options, Console& console)
    : options_(std::move(options)),
      console_(console),
      io_(kIoThreads),
      worker_(serial::NewWorker(kWorkerCapacity)),
      output_(std::make_unique<toolchain::OutputSlot>()),
      robot_(std::make_unique<robot::RobotState>(RobotSettingsFor(options_))) {
  worker_->Run();
  serial_ = std::make_unique<serial::SerialLink>(options_.workdir, ws_, *worker_, &console_);
  context_.reset(new ServiceContext{options_, console_, ws_, *serial_, *worker_, *output_, *robot_, tasks_});
  http::Dispatcher::Settings settings{options_.allowed_origins, controllers::NotFound};
  dispatcher_ = std::make_unique<http::Dispatcher>(controllers::BuildRouter(), std::move(settings));
  server_ = std::make_unique<http::Server>(io_.context(), *dispatcher_, *context_);
}

Service::~Service() { Stop(); }

Status Service::Start() { return server_->Listen(options_.address, options_.port); }

void Service::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // Pauses and scans give way first, so that the connections can end.
  robot_->Shutdown();
  server_->Stop();
  // The pump ends once its port is closed; then the worker can join it.
  serial_->Close();
  worker_->Stop();
  tasks_.JoinAll();
  io_.Stop();
}

}  // namespace mervox::app
