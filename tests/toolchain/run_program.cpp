#include "toolchain/run_program.h"

#include <gtest/gtest.h>

#include "toolchain/cmd.h"

namespace mervox::testing {

std::string RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  std::string output;
  toolchain::RelayLoop(cwd, argv, [&](std::string_view line) {
    output += line;
    output += '\n';
  });
  return output;
}

std::filesystem::path LayOutInstall(const std::filesystem::path& root) {
  const std::string output =
      RunProgram({"/bin/bash", MERVOX_SOURCE_DIR "/scripts/layout-install.sh", root.string()}, root);
  EXPECT_NE(output.find("laid out"), std::string::npos) << output;
  return root / "MervoxService";
}

}  // namespace mervox::testing
