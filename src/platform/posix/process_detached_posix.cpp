#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/process.h"
#include "platform/system_error.h"

extern char** environ;

namespace mervox::platform {

namespace {

// Programs started detached are not waited for, but their exit must still be
// collected; each start collects those that have ended since the last one.
std::mutex detached_mutex;
std::vector<pid_t> detached_children;

void ReapEndedLocked() {
  for (auto it = detached_children.begin(); it != detached_children.end();) {
    if (waitpid(*it, nullptr, WNOHANG) != 0) {
      it = detached_children.erase(it);
    } else {
      ++it;
    }
  }
}

// Whether `name` is an executable file in one of PATH's folders.
bool FoundOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

Status StartDetached(const std::vector<std::string>& argv, const std::filesystem::path& cwd, bool search_path) {
  if (argv.empty()) return Error{ErrorCode::kInvalidArgument, "no program given"};
  if (search_path && argv[0].find('/') == std::string::npos && !FoundOnPath(argv[0])) {
    return Error{ErrorCode::kNotFound, "exec: \"" + argv[0] + "\": executable file not found in $PATH"};
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Only the standard streams: a browser must not keep the service's
  // sockets (the listener among them) open after the service ends.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session, so that a Ctrl+C meant for the service does not end it;
  // and default signal handling, whatever the service blocks.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = search_path ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                             : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return ErrnoError("fork/exec " + argv[0], rc);

  std::lock_guard lock(detached_mutex);
  ReapEndedLocked();
  detached_children.push_back(pid);
  return {};
}

}  // namespace mervox::platform
