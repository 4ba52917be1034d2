#include "http/io_runner.h"

#include <exception>

namespace mervox::http {

IoRunner::IoRunner(unsigned threads, FaultReport on_fault)
    // With one thread, work that a handler posts runs next on that thread,
    // without waking anything.
    : io_(static_cast<int>(threads)),
      on_fault_(std::move(on_fault)), work_(boost::asio::make_work_guard(io_)) {
  for (unsigned i = 0; i < threads; ++i) {
    Status started = threads_.Start([this] { Run(); });
    if (!started.ok() && on_fault_) on_fault_(started.message());
  }
}

IoRunner::~IoRunner() { Stop(); }

namespace {
thread_local bool running_io_work = false;
}  // namespace

bool IoRunner::OnIoThread() { return running_io_work; }

void IoRunner::Run() {
  running_io_work = true;
  // An exception from a completion handler unwinds out of run(); the
  // operation that threw, and with it the last reference to its connection,
  // is released on the way, so the connection ends. The others go on.
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      if (on_fault_) on_fault_(e.what());
    } catch (...) {
      if (on_fault_) on_fault_("unknown exception");
    }
  }
}

void IoRunner::Stop() {
  work_.reset();
  io_.stop();
  threads_.JoinAll();
}

}  // namespace mervox::http
