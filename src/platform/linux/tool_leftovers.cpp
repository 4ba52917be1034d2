#include "platform/linux/tool_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace mervox::platform::posix {

namespace {

constexpr std::string_view kMarkName = "MERVOX_TOOL_RUN=";

std::set<pid_t>& KeptChildren() {
  static std::set<pid_t> kept;
  return kept;
}

// The whole of a small /proc file ("" when it cannot be read).
std::string ReadProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

struct ProcStat {
  char state = '?';
  pid_t parent = 0;  // 0 when gone
};

ProcStat StatOf(pid_t pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold anything; the fields follow the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return {};
  return {stat[close + 2], static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10))};
}

pid_t ParentOf(pid_t pid) { return StatOf(pid).parent; }

std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 1 && *end == '\0' && pid != ::getpid()) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

bool DescendsFromUs(pid_t pid) {
  const pid_t self = ::getpid();
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    pid = ParentOf(pid);
    if (pid == self) return true;
  }
  return false;
}

bool CarriesMark(pid_t pid, const std::string& mark) {
  const std::string environment = ReadProcFile("/proc/" + std::to_string(pid) + "/environ");
  std::string_view rest(environment);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    if (rest.substr(0, end) == mark) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::vector<pid_t> MarkedDescendants(const std::string& mark) {
  std::vector<pid_t> found;
  for (pid_t pid : AllProcesses()) {
    if (CarriesMark(pid, mark) && DescendsFromUs(pid)) found.push_back(pid);
  }
  return found;
}

// Orphans that ended by themselves came to us as the reaper: their exit is
// collected here, so that none stays a zombie.
void CollectStrays() {
  const pid_t self = ::getpid();
  std::lock_guard lock(ChildrenMutex());
  for (pid_t pid : AllProcesses()) {
    const ProcStat stat = StatOf(pid);
    if (stat.parent == self && stat.state == 'Z' && KeptChildren().count(pid) == 0) {
      (void)::waitpid(pid, nullptr, WNOHANG);
    }
  }
}

// Collects the exit of those in `pids` that are our children by now (an
// orphan comes to us once its parent is gone); false while any is left.
bool CollectEnded(std::set<pid_t>& pids) {
  std::lock_guard lock(ChildrenMutex());
  for (auto it = pids.begin(); it != pids.end();) {
    if (KeptChildren().count(*it) != 0) {
      it = pids.erase(it);  // its owner waits for it
      continue;
    }
    const pid_t got = ::waitpid(*it, nullptr, WNOHANG);
    if (got == *it || (got < 0 && errno == ECHILD && ::kill(*it, 0) != 0)) {
      it = pids.erase(it);
    } else {
      ++it;
    }
  }
  return pids.empty();
}

}  // namespace

void AdoptOrphans() {
#ifdef __linux__
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
#endif
}

std::string NewRunMark() {
  static std::atomic<unsigned long> runs{0};
  return std::string(kMarkName) + std::to_string(::getpid()) + "." + std::to_string(++runs);
}

std::mutex& ChildrenMutex() {
  static std::mutex mutex;
  return mutex;
}

void KeepChildLocked(pid_t pid) { KeptChildren().insert(pid); }

void ForgetChild(pid_t pid) {
  std::lock_guard lock(ChildrenMutex());
  KeptChildren().erase(pid);
}

void EndMarked(const std::string& mark) {
  std::set<pid_t> ended;
  bool left_any = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    // A process may start another while it is being ended: look again until
    // none carries the mark.
    const std::vector<pid_t> marked = MarkedDescendants(mark);
    for (pid_t pid : marked) {
      ::kill(pid, SIGKILL);
      ended.insert(pid);
      left_any = true;
    }
    const bool collected = CollectEnded(ended);
    if ((marked.empty() && collected) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only after a run that left processes behind: others' children are never
  // looked at otherwise.
  if (!ended.empty() || left_any) CollectStrays();
}

}  // namespace mervox::platform::posix
