#include <iconv.h>

#include <gtest/gtest.h>

#include "app/browser.h"
#include "app/single_instance.h"
#include "support/temp_dir.h"

#include <fstream>

namespace mervox::app {
namespace {

// Decodes GBK bytes the way the Windows process list does.
std::string FromGbk(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in = bytes;
  std::string out(bytes.size() * 4 + 4, '\0');
  char* inp = in.data();
  char* outp = out.data();
  size_t inleft = in.size(), outleft = out.size();
  iconv(cd, &inp, &inleft, &outp, &outleft);
  iconv_close(cd);
  out.resize(out.size() - outleft);
  return out;
}

TEST(IsInstanceName, WindowsRule) {
  const std::pair<std::string, bool> cases[] = {
      {"Mervox.exe", true},
      {"MervoxService.exe", true},
      {"mervoxservice.exe", false},
      {"MERVOX.exe", false},
      {"MervoxServiceX.exe", false},
      {"XMervox.exe", false},
      {".exe", false},
      {".exeMervox.exe", false},
      {"Mervox.exe.exe", true},             // judged by the text before the first ".exe"
      {"Mervox.exeMervoxService.exe", true},
      {"Mervox.EXE", false},
      {"Mervox", false},                    // no ".exe": only the POSIX rule takes bare names
      {std::string("Mervox.exe\0garbage", 18), true},
      {std::string("\0Mervox.exe", 11), false},
      {"System Idle Process", false},
  };
  for (const auto& [name, counts] : cases) EXPECT_EQ(IsInstanceName(name, false), counts) << name;
}

TEST(IsInstanceName, GbkDecodedNames) {
  // "服务.exe" and "Mervox服务.exe" in GBK: decoded, neither is a stem.
  EXPECT_FALSE(IsInstanceName(FromGbk("\xb7\xfe\xce\xf1.exe"), false));
  EXPECT_FALSE(IsInstanceName(FromGbk("Mervox\xb7\xfe\xce\xf1.exe"), false));
  EXPECT_TRUE(IsInstanceName(FromGbk("MervoxService.exe"), false));
  EXPECT_EQ(FromGbk("Mervox\xb7\xfe\xce\xf1.exe"), "Mervox\xe6\x9c\x8d\xe5\x8a\xa1.exe");
}

TEST(IsInstanceName, BareNamesOnPosix) {
  EXPECT_TRUE(IsInstanceName("MervoxService", true));
  EXPECT_TRUE(IsInstanceName("Mervox", true));
  EXPECT_TRUE(IsInstanceName("Mervox.exe", true));
  EXPECT_FALSE(IsInstanceName("MervoxServic", true));  // a stem is compared whole
  EXPECT_FALSE(IsInstanceName("mervox", true));
  EXPECT_FALSE(IsInstanceName("MervoxService2", true));
}

TEST(CountInstances, CountsEveryMatchingProcess) {
  EXPECT_EQ(CountInstances({}), 0);
  EXPECT_EQ(CountInstances({"systemd", "MervoxService", "bash"}), 1);
  EXPECT_EQ(CountInstances({"MervoxService", "MervoxService.exe", "Mervox"}), 3);
}

TEST(ChooseBrowser, FirstExistingCandidateElsePathName) {
  testing::TempDir dir;
  const std::string first = (dir.path() / "first").string();
  const std::string second = (dir.path() / "second").string();
  const std::string third = (dir.path() / "third").string();
  EXPECT_EQ(ChooseBrowser({first, second, third}, "google-chrome"), "google-chrome");
  std::ofstream(second).put('x');
  EXPECT_EQ(ChooseBrowser({first, second, third}, "google-chrome"), second);
  std::ofstream(first).put('x');
  EXPECT_EQ(ChooseBrowser({first, second, third}, "google-chrome"), first);
}

}  // namespace
}  // namespace mervox::app
