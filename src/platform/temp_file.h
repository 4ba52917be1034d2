#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/status.h"

namespace mervox::platform {

// Writes `contents` to a new file in the user's temporary folder, named
// `prefix`, something unique and `suffix`, readable by this user only. The
// file is created anew (never an existing file or a link someone put there
// first), since the temporary folder may be shared with other users.
Result<std::filesystem::path> WriteNewTempFile(std::string_view prefix, std::string_view suffix,
                                               const std::string& contents);

}  // namespace mervox::platform
