#include <dirent.h>

#include <cctype>
#include <fstream>
#include <string>

#include "platform/process_list.h"

namespace mervox::platform {

std::vector<std::string> ProcessImageNames() {
  std::vector<std::string> names;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return names;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    // A process that ended meanwhile has no comm any more; it is skipped.
    if (comm && std::getline(comm, name)) names.push_back(name);
  }
  closedir(proc);
  return names;
}

}  // namespace mervox::platform
