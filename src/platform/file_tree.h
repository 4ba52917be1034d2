#pragma once

#include <filesystem>
#include <string_view>

#include "util/status.h"

namespace mervox::platform {

// The service's own files on disk (the build folder, the sketch, the script)
// are changed through these two, which never follow a link: a symbolic link
// or a junction is removed or replaced as the link itself, and what it points
// at is left alone. std::filesystem::remove_all on Windows walks into a
// junction, and an ofstream writes through a link planted at the file's name.

// Removes `path` and, when it is a folder, everything in it. A link anywhere
// in the tree, `path` itself included, is removed as a link. Nothing at
// `path` is no failure.
Status RemoveTree(const std::filesystem::path& path);

// Makes `bytes` the whole content of the file at `path`: written to a new
// file beside it and moved into its place, so that a link at `path` is
// replaced by the file and a reader sees the old content or the new one,
// never part of it. A folder at `path` is a failure and stays as it is.
Status ReplaceFileContent(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mervox::platform
