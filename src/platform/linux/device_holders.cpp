#include "platform/linux/device_holders.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

namespace mervox::platform::posix {

std::string DescribeHolders(const std::filesystem::path& device, const SystemFolders& system) {
  std::error_code ec;
  const std::filesystem::path wanted = std::filesystem::canonical(device, ec);
  if (ec) return {};
  const std::string self = std::to_string(::getpid());

  std::string holders;
  for (std::filesystem::directory_iterator it(system.proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::error_code fd_ec;
    bool holds = false;
    for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd->path(), link_ec) == wanted) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    std::string name;
    std::ifstream comm(it->path() / "comm");
    std::getline(comm, name);
    if (!holders.empty()) holders += ", ";
    holders += "process " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return holders;
}

}  // namespace mervox::platform::posix
