#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/main_loop.h"
#include "platform/posix/gui_loop.h"

namespace mervox::platform {

namespace {
sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);  // the session's end (log-off, a closed terminal)
  return set;
}
}  // namespace

void PrepareMainThread() {
  // Blocked here, before any thread exists, so that every thread inherits
  // the mask and the main loop alone takes these signals.
  sigset_t set = EndSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A page that goes away mid-write must not end the program.
  signal(SIGPIPE, SIG_IGN);
}

void RunMainLoop() {
  if (posix::RunGuiLoop()) return;
  sigset_t set = EndSignals();
  int signal_number = 0;
  sigwait(&set, &signal_number);
}

void QuitMainLoop() { kill(getpid(), SIGTERM); }

}  // namespace mervox::platform
