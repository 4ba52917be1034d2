#include "toolchain/files.h"

#include "platform/file_tree.h"
#include "platform/system_error.h"
#include "platform/tool_paths.h"

#include <system_error>

namespace mervox::toolchain {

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
  if (Status removed = platform::RemoveTree(folder); !removed.ok()) return removed;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error && !std::filesystem::is_empty(folder, error) && !error) {
    return Error{ErrorCode::kIoError, platform::PathText(folder) + ": not empty"};
  }
  if (error) return platform::SystemError(platform::PathText(folder), error);
  return Status::Ok();
}

Status WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;  // a parent that cannot be made fails the write
  std::filesystem::create_directories(path.parent_path(), ignored);
  return platform::ReplaceFileContent(path, bytes);
}

}  // namespace mervox::toolchain
