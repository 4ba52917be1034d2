#include "toolchain/files.h"

#include <fstream>
#include <system_error>

namespace mervox::toolchain {

bool IsMissing(const std::filesystem::path& path, std::string* why) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() != std::filesystem::file_type::not_found) return false;
  if (why != nullptr) {
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    *why = path.string() + ": " + error.message();
  }
  return true;
}

Status WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return Error{"cannot open " + path.string()};
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) return Error{"cannot write " + path.string()};
  return Status::Ok();
}

}  // namespace mervox::toolchain
