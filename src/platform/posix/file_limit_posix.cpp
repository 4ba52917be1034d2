#include "platform/file_limit.h"

#include <sys/resource.h>

namespace mervox::platform {

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);  // a limit we cannot raise stays as it is
}

}  // namespace mervox::platform
