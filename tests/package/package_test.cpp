// The Debian package as a user gets it: built by scripts/package-deb.sh,
// clean for lintian, unpacked into a scratch root (never this machine's),
// and the installed program started by its launcher from there, compiling
// a sketch through /ws/code with the installed layout.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/client.h"
#include "support/temp_dir.h"
#include "toolchain_e2e/code_page.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint16_t kPort = 20190;

std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Runs a shell command line; its output goes to `log`.
int Shell(const std::string& command, const std::filesystem::path& log) {
  const int status = std::system(("{ " + command + "; } >" + Quote(log) + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Have(const char* program) { return Shell(std::string("command -v ") + program, "/dev/null") == 0; }

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("dpkg-deb")) GTEST_SKIP() << "no dpkg-deb";
  }

  // package-deb.sh on this build; `env` goes before the command.
  int RunScript(const std::string& env, const std::filesystem::path& out, const std::filesystem::path& log) {
    return Shell(env + " bash " + Quote(MERVOX_SOURCE_DIR "/scripts/package-deb.sh") + " " + Quote(out) + " " +
                     Quote(MERVOX_BINARY_DIR),
                 log);
  }

  // The package named `name` ("mervox-service_", "mervox-service-browser-policy_").
  std::filesystem::path Build(const std::string& name = "mervox-service_") {
    const std::filesystem::path log = dir_.path() / "package.log";
    EXPECT_EQ(RunScript("", dir_.path() / "out", log), 0) << ReadAll(log);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "out")) {
      if (entry.path().extension() == ".deb" && entry.path().filename().string().starts_with(name))
        return entry.path();
    }
    ADD_FAILURE() << "no package made: " << ReadAll(log);
    return {};
  }

  TempDir dir_{"mervox package"};
};

// Where it can, the test runs itself again in network and process
// namespaces of its own, so that the installed program's port and the
// connections it leaves behind stay there.
bool RanInOwnNamespaces(const std::filesystem::path& log) {
  if (std::getenv("MERVOX_IN_OWN_NAMESPACES") || ::geteuid() != 0 || !Have("unshare")) return false;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  EXPECT_EQ(Shell("MERVOX_IN_OWN_NAMESPACES=1 unshare --net --pid --fork --mount-proc sh -c "
                  "'ip link set lo up && exec \"$0\" --gtest_filter=PackageTest." +
                      test + "' " + Quote(self),
                  log),
            0)
      << ReadAll(log);
  EXPECT_THAT(ReadAll(log), HasSubstr("[  PASSED  ] 1 test.")) << ReadAll(log);
  return true;
}

TEST_F(PackageTest, InstallsAndCompilesASketchFromItsInstalledFolder) {
  if (RanInOwnNamespaces(dir_.path() / "namespaces.log")) return;
  const std::filesystem::path deb = Build();
  ASSERT_FALSE(deb.empty());
  // The build's version, which the program reports too; another one asked
  // for is refused rather than packaged under a wrong name.
  EXPECT_EQ(deb.filename().string(), "mervox-service_" MERVOX_BUILD_VERSION "_amd64.deb");
  const std::filesystem::path refused_log = dir_.path() / "refused.log";
  EXPECT_NE(RunScript("MERVOX_VERSION=0.0.1", dir_.path() / "refused", refused_log), 0);
  EXPECT_THAT(ReadAll(refused_log), HasSubstr("is built as version " MERVOX_BUILD_VERSION ", not 0.0.1"));

  if (Have("lintian")) {
    const std::filesystem::path log = dir_.path() / "lintian.log";
    EXPECT_EQ(Shell("lintian --fail-on error " + Quote(deb), log), 0) << ReadAll(log);
  }

  const std::filesystem::path info = dir_.path() / "info";
  ASSERT_EQ(Shell("dpkg-deb -f " + Quote(deb) + " Depends; dpkg-deb --ctrl-tarfile " + Quote(deb) +
                    " | tar -xO ./conffiles",
                info),
            0);
  for (const char* wanted : {"arduino-builder", "arduino-core-avr", "avrdude", "python3-uflash",
                             "firmware-microbit-micropython", "libc6", "/etc/xdg/autostart/mervox-service.desktop"}) {
    EXPECT_THAT(ReadAll(info), HasSubstr(wanted));
  }

  const std::filesystem::path root = dir_.path() / "root";
  ASSERT_EQ(Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(root), dir_.path() / "extract.log"), 0);
  for (const char* entry : {"usr/share/applications/mervox-service.desktop", "etc/xdg/autostart/mervox-service.desktop",
                            "usr/share/doc/mervox-service/README.Debian"}) {
    EXPECT_TRUE(std::filesystem::exists(root / entry)) << entry;
  }
#ifdef MERVOX_QT_TRAY
  // The tray's module, which the program loads on a desktop.
  EXPECT_TRUE(std::filesystem::exists(root / "opt/mervox/MervoxService/MervoxTray.so"));
  EXPECT_THAT(ReadAll(info), HasSubstr("libqt6widgets6"));
#endif
  EXPECT_THAT(ReadAll(root / "etc/xdg/autostart/mervox-service.desktop"),
              HasSubstr("Exec=/opt/mervox/bin/mervox-service\n"));

  // The launcher, as the session starts it: no display here, and a browser
  // that does nothing.
  const std::filesystem::path home = dir_.path() / "home";
  const std::filesystem::path bin = dir_.path() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "google-chrome") << "#!/bin/sh\n";
  std::filesystem::permissions(bin / "google-chrome", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  ChildProcess program({(root / "opt/mervox/bin/mervox-service").string()}, dir_.path(),
                       {{"HOME", home.string()},
                        {"XDG_DATA_HOME", (home / ".local/share").string()},
                        {"DISPLAY", ""},
                        {"WAYLAND_DISPLAY", ""},
                        {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}},
                       dir_.path() / "program.log");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(WaitListening(kPort, 10s)) << program.Output();
  EXPECT_THAT(HttpRequest(kPort, "GET", "/status").body, HasSubstr("\nVersion: " MERVOX_BUILD_VERSION "\n"));

  CodePage page(kPort);
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(page.Send(R"({"cmd":"compile","target":"uno","data":"void setup() {}\nvoid loop() {}\n"})"));
  const std::vector<std::string> compile = page.Until("Compile Finished!\n");
  EXPECT_THAT(compile, Contains(HasSubstr("Sketch uses"))) << ::testing::PrintToString(compile);
  // The sketch went into the user's own folder, not into the installation.
  const std::filesystem::path workdir = home / ".local/share/mervox/MervoxService";
  EXPECT_TRUE(std::filesystem::exists(workdir / "arduino/project/build/project.ino.hex"));
  EXPECT_FALSE(std::filesystem::exists(root / "opt/mervox/MervoxService/arduino/project/project.ino"));

  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(10s), 0) << program.Output();
}

// The browser-policy package's scripts, run into a scratch root as dpkg runs
// them (DPKG_ROOT), beside an admin's own Chromium file and Firefox policies.
TEST_F(PackageTest, BrowserPolicyPackageSetsAndTakesBackExactlyItsOwnEntries) {
  const std::filesystem::path deb = Build("mervox-service-browser-policy_");
  ASSERT_FALSE(deb.empty());
  EXPECT_THAT(deb.filename().string(), ::testing::MatchesRegex("mervox-service-browser-policy_[0-9.]+_all\\.deb"));
  if (Have("lintian")) {
    const std::filesystem::path log = dir_.path() / "lintian.log";
    EXPECT_EQ(Shell("lintian --fail-on error " + Quote(deb), log), 0) << ReadAll(log);
  }
  const std::filesystem::path root = dir_.path() / "root", control = dir_.path() / "control";
  ASSERT_EQ(Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(root) + " && dpkg-deb -e " + Quote(deb) + " " +
                      Quote(control),
                  dir_.path() / "extract.log"),
            0);
  const std::filesystem::path admin_chromium = root / "etc/chromium/policies/managed/admin.json";
  const std::filesystem::path firefox = root / "etc/firefox/policies/policies.json";
  std::filesystem::create_directories(admin_chromium.parent_path());
  std::filesystem::create_directories(firefox.parent_path());
  std::ofstream(admin_chromium) << R"({"HomepageLocation": "https://school.example"})";
  const std::string admin_firefox =
      R"({"policies": {"DisableTelemetry": true, "LocalNetworkAccess": {"SkipDomains": ["admin.example", "mervox.com"]}}})";
  std::ofstream(firefox) << admin_firefox;

  const std::string env = "DPKG_ROOT=" + Quote(root) + " sh ";
  const std::filesystem::path log = dir_.path() / "scripts.log";
  ASSERT_EQ(Shell(env + Quote(control / "postinst") + " configure", log), 0) << ReadAll(log);
  for (const char* file : {"etc/chromium/policies/managed/00-mervox-service.json",
                           "etc/opt/chrome/policies/managed/00-mervox-service.json"}) {
    const std::string text = ReadAll(root / file);
    EXPECT_THAT(text, HasSubstr(R"("LocalNetworkAccessAllowedForUrls": [)")) << file;
    EXPECT_THAT(text, HasSubstr(R"("LoopbackNetworkAllowedForUrls": [)")) << file;
    EXPECT_THAT(text, HasSubstr(R"("https://[*.]mervox.com:443")")) << file;
  }
  const std::string merged = ReadAll(firefox);
  EXPECT_THAT(merged, HasSubstr(R"("DisableTelemetry": true)"));
  EXPECT_THAT(merged, HasSubstr(R"("*.mervox.com")"));
  EXPECT_THAT(merged, HasSubstr(R"("admin.example")"));

  ASSERT_EQ(Shell(env + Quote(control / "prerm") + " remove", log), 0) << ReadAll(log);
  // The admin's entries stay, "mervox.com" too, which was theirs before.
  EXPECT_THAT(ReadAll(firefox), HasSubstr(R"("admin.example",)"));
  EXPECT_THAT(ReadAll(firefox), HasSubstr(R"("mervox.com")"));
  EXPECT_THAT(ReadAll(firefox), Not(HasSubstr("*.mervox.com")));
  EXPECT_TRUE(std::filesystem::exists(admin_chromium));
  EXPECT_FALSE(std::filesystem::exists(root / "etc/chromium/policies/managed/00-mervox-service.json"));
  EXPECT_FALSE(std::filesystem::exists(root / "etc/opt"));  // made by postinst, and empty again
  EXPECT_FALSE(std::filesystem::exists(root / "var/lib/mervox-service-browser-policy"));
}

}  // namespace
}  // namespace mervox::testing
