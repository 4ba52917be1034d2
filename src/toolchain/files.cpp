#include "toolchain/files.h"

#include "platform/system_error.h"
#include "platform/tool_paths.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace mervox::toolchain {

namespace {

// The C++ streams keep errno from the failed call on the C runtimes we build
// with; without one the failure is a plain I/O error.
Error FileError(const std::string& what, int error) {
  return error == 0 ? Error{ErrorCode::kIoError, what} : platform::ErrnoError(what, error);
}

}  // namespace

bool IsMissing(const std::filesystem::path& path, std::string* why) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() != std::filesystem::file_type::not_found) return false;
  if (why != nullptr) {
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    *why = platform::PathText(path) + ": " + error.message();
  }
  return true;
}

Status EmptyFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (!error) std::filesystem::create_directories(folder, error);
  if (!error && !std::filesystem::is_empty(folder, error) && !error) {
    return Error{ErrorCode::kIoError, folder.string() + ": not empty"};
  }
  if (error) return platform::SystemError(folder.string(), error);
  return Status::Ok();
}

Status WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return FileError("cannot open " + platform::PathText(path), errno);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) return FileError("cannot write " + platform::PathText(path), errno);
  return Status::Ok();
}

}  // namespace mervox::toolchain
