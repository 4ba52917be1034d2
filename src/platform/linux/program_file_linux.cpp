#include "platform/posix/program_file.h"

#include <system_error>

namespace mervox::platform::posix {

std::filesystem::path ProgramFile() {
  std::error_code error;
  std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : file;
}

}  // namespace mervox::platform::posix
