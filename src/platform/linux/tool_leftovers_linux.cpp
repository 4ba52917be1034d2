#include "platform/posix/tool_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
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

// The whole of a small /proc file; none when it cannot be opened.
std::optional<std::string> ReadProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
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
  char state = '?';  // '?' when the process is gone
  pid_t parent = 0;
};

ProcStat StatOf(pid_t pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The name in parentheses may hold anything; the fields follow the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return {};
  return {stat[close + 2], static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10))};
}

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

// What one look at a process can tell. A look can catch a process in a moment
// that tells nothing: in the middle of an exec its environment reads empty,
// and the chain of parents breaks where an ancestor exits meanwhile. Such a
// process is looked at again rather than taken for a stranger; a tool's
// setsid child that was exec'ing when the run ended used to escape so.
enum class Answer { kNo, kYes, kUnsure };

Answer DescendsFromUs(pid_t pid) {
  const pid_t self = ::getpid();
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    const ProcStat stat = StatOf(pid);
    if (stat.state == '?') return Answer::kUnsure;  // gone while we looked
    if (stat.parent == self) return Answer::kYes;
    pid = stat.parent;
  }
  return Answer::kNo;
}

Answer CarriesMark(pid_t pid, const std::string& mark) {
  const std::optional<std::string> environment = ReadProcFile("/proc/" + std::to_string(pid) + "/environ");
  // Not ours to read (another user's, a set-user-ID program): not ours to end.
  if (!environment) return Answer::kNo;
  // Every process we start has at least the mark; empty is an exec under way
  // (or a zombie, which has ended).
  if (environment->empty()) return StatOf(pid).state == 'Z' ? Answer::kNo : Answer::kUnsure;
  std::string_view rest(*environment);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    if (rest.substr(0, end) == mark) return Answer::kYes;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return Answer::kNo;
}

struct Sweep {
  std::vector<pid_t> marked;  // our descendants that carry the mark
  bool unsure = false;        // some process must be looked at again
};

Sweep MarkedDescendants(const std::string& mark) {
  Sweep sweep;
  for (pid_t pid : AllProcesses()) {
    const Answer ours = DescendsFromUs(pid);
    if (ours == Answer::kNo) continue;
    const Answer carries = CarriesMark(pid, mark);
    if (carries == Answer::kYes && ours == Answer::kYes) sweep.marked.push_back(pid);
    if (carries == Answer::kUnsure || (carries == Answer::kYes && ours == Answer::kUnsure)) sweep.unsure = true;
  }
  return sweep;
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
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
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
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(1);
  // An exec takes microseconds: a process that stays unreadable longer (one
  // that cleared its own environment) is not waited for.
  const auto unsure_deadline = start + std::chrono::milliseconds(200);
  for (;;) {
    // A process may start another while it is being ended: look again until
    // none carries the mark.
    const Sweep sweep = MarkedDescendants(mark);
    for (pid_t pid : sweep.marked) {
      ::kill(pid, SIGKILL);
      ended.insert(pid);
      left_any = true;
    }
    const bool collected = CollectEnded(ended);
    const auto now = std::chrono::steady_clock::now();
    if ((sweep.marked.empty() && collected && (!sweep.unsure || now >= unsure_deadline)) || now >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only after a run that left processes behind: others' children are never
  // looked at otherwise.
  if (!ended.empty() || left_any) CollectStrays();
}

}  // namespace mervox::platform::posix
