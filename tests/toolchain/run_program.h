#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mervox::testing {

// Runs a program to its end in `cwd`; gives back the lines it wrote on both
// streams, each followed by a line feed.
std::string RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// Lays out an installation under `root` with scripts/layout-install.sh (no
// executable) and gives back its working directory, root/MervoxService.
std::filesystem::path LayOutInstall(const std::filesystem::path& root);

}  // namespace mervox::testing
