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
// any missing parents. A link in it, or `folder` itself being a link, is
// removed as the link: what it points at is never touched.
Status EmptyFolder(const std::filesystem::path& folder);

// Makes the bytes, unchanged, the whole content of the file, with any
// missing parent folders; a link in the file's place is replaced, never
// written through.
Status WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mervox::toolchain
