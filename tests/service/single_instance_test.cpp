/*
 * Checks that ChooseBrowser picks the earliest listed candidate that exists on disk, and otherwise
 * the given fallback name.
 */
#include <gtest/gtest.h>

#include "app/browser.h"
#include "support/temp_dir.h"

#include <fstream>

namespace mervox::app {
namespace {

TEST(ChooseBrowser, FirstExistingCandidateElsePathName) {
  testing::TempDir dir;
  const std::string first = (dir.path() / "first").string();
  const std::string second = (dir.path() / "second").string();
  const std::string third = (dir.path() / "third").string();
  EXPECT_EQ(ChooseBrowser({first, second, third}, "google-chrome"), "google-chrome");
  std::ofstream(second).put('x');
  EXPECT_EQ(ChooseBrowser({first, second, third}, "google-chrome"), second);
  // The first file is created last, so list order must decide, not age.
  std::ofstream(first).put('x');
  EXPECT_EQ(ChooseBrowser({first, second, third}, "google-chrome"), first);
}

}  // namespace
}  // namespace mervox::app
