#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/status.h"

namespace mervox::toolchain {

// True only when the file system answers that `path` does not exist; any other
// failure of the test counts as present. `why` gets a text for the console.
bool IsMissing(const std::filesystem::path& path, std::string* why = nullptr);

// Removes `folder` with everything in it and creates it again, empty, with
// any missing parents.
Status EmptyFolder(const std::filesystem::path& folder);

// Creates the file or cuts it to zero length, then writes the bytes unchanged.
Status WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mervox::toolchain
