// The listening sockets from /proc/net/tcp and tcp6, then the process whose
// descriptor table holds one of them.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/port_holder.h"

namespace mervox::platform {

namespace {

constexpr char kListenState[] = "0A";

// The inodes of the sockets that listen on `port`, from one /proc/net table.
void ListeningInodes(const char* table, std::uint16_t port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const std::size_t colon = local.rfind(':');
    if (colon == std::string::npos || state != kListenState) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    if (inode != "0") inodes.insert(inode);
  }
}

std::string Command(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

std::string ListenerHolder(std::uint16_t port) {
  std::set<std::string> inodes;
  try {
    ListeningInodes("/proc/net/tcp", port, inodes);
    ListeningInodes("/proc/net/tcp6", port, inodes);
  } catch (...) {  // a table in a form we do not know
    return {};
  }
  if (inodes.empty()) return {};
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  std::string holder;
  while (dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fd_dir = "/proc/" + pid + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // another user's process, or gone
    while (dirent* fd = ::readdir(fds)) {
      char target[64];
      const std::string link = fd_dir + "/" + fd->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string text(target, static_cast<std::size_t>(n));
      // "socket:[12345]"
      if (text.size() > 9 && text.starts_with("socket:[") && inodes.count(text.substr(8, text.size() - 9))) {
        holder = Command(pid) + " (pid " + pid + ")";
        break;
      }
    }
    ::closedir(fds);
    if (!holder.empty()) break;
  }
  ::closedir(proc);
  return holder;
}

}  // namespace mervox::platform
