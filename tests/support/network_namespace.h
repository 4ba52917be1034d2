#pragma once

// While an InNetworkNamespace lives, the calling thread is in the network
// namespace it was given: the sockets it opens meanwhile stay there for
// good, whichever thread uses them later. Threads it starts meanwhile start
// there too.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <stdexcept>

namespace mervox::testing {

class InNetworkNamespace {
 public:
  // `ns`: an open descriptor of a network namespace; -1 changes nothing.
  explicit InNetworkNamespace(int ns) {
    if (ns < 0) return;
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || ::setns(ns, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter the network namespace");
  }
  ~InNetworkNamespace() {
    if (home_ < 0) return;
    (void)::setns(home_, CLONE_NEWNET);
    ::close(home_);
  }
  InNetworkNamespace(const InNetworkNamespace&) = delete;
  InNetworkNamespace& operator=(const InNetworkNamespace&) = delete;

 private:
  int home_ = -1;
};

}  // namespace mervox::testing
