// The installer under Wine, as a school's deployment runs it: a silent
// per-machine install, the program started the way its autostart entry
// starts it, an upgrade in place, and removal. Each test leaves the prefix as
// it found it (nothing installed), since the other Windows tests share it.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/win_text.h"
#include "support/client.h"
#include "win_child.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
using platform::windows::Narrow;

constexpr std::uint16_t kPort = 20190;
const std::wstring kFirstMsi = HostPath(MERVOX_MSI_FIRST).wstring();
const std::wstring kNextMsi = HostPath(MERVOX_MSI_NEXT).wstring();
// The first version built again with one more file: another product.
const std::wstring kRebuildMsi = HostPath(MERVOX_MSI_REBUILD).wstring();
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Asks twice: first for the size in bytes, then for the text. RRF_NOEXPAND returns a value such as
// %ProgramFiles% as written. A missing value, or one that is not text, gives nullopt.
std::optional<std::wstring> RegText(HKEY root, const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, text.data(),
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The second call stores the bytes it really wrote, terminator included. For "Mervox" that is 14
  // bytes, so 7 characters, and 6 once the trailing null is taken off.
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

std::optional<std::wstring> AutostartCommand() { return RegText(HKEY_LOCAL_MACHINE, kRunKey, L"Mervox Service"); }

// Add/Remove Programs' entries named "Mervox Service": value name -> text.
std::vector<std::map<std::wstring, std::wstring>> ProgramEntries() {
  std::vector<std::map<std::wstring, std::wstring>> entries;
  HKEY uninstall = nullptr;
  // Without the key there are no entries, which callers take as nothing installed.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &uninstall) != ERROR_SUCCESS) return entries;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // In and out: the call replaces the buffer's size with the name's length, so it must be set
    // anew each round, or a short name would make the next longer one fail. Key names have at most
    // 255 characters, so 256 hold any.
    DWORD length = 256;
    if (RegEnumKeyExW(uninstall, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::wstring key = std::wstring(kUninstallKey) + L"\\" + name;
    // A key without DisplayName gives nullopt, which is unequal to the text, so it is skipped as
    // well.
    if (RegText(HKEY_LOCAL_MACHINE, key, L"DisplayName") != L"Mervox Service") continue;
    std::map<std::wstring, std::wstring> entry;
    for (const wchar_t* value : {L"DisplayName", L"DisplayVersion", L"Publisher", L"DisplayIcon"}) {
      // A missing value stays out of the map, so at() in a test throws for it and does not compare
      // an empty text.
      if (auto text = RegText(HKEY_LOCAL_MACHINE, key, value)) entry[value] = *text;
    }
    entries.push_back(entry);
  }
  RegCloseKey(uninstall);
  return entries;
}

// "1.2.3.4" from the file's version resource.
std::string FileVersion(const std::filesystem::path& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return "";
  // Will point into `data`, not to memory of its own, so it is good only as long as `data` lives.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) return "";
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

// Folders are listed along with files, relative to the root, so the layouts of two moments can be
// compared as sets whatever the order of the walk.
std::set<std::wstring> FilesUnder(const std::filesystem::path& root) {
  std::set<std::wstring> files;
  std::error_code ec;
  // With the error_code overloads a missing root gives an empty set and not an exception, and an
  // error on the way ends the walk.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    files.insert(std::filesystem::relative(it->path(), root).wstring());
  }
  return files;
}

// A file that is missing or cannot be opened reads as an empty string, so a test sees a mismatch
// and not an exception.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where the user's service keeps the sketch, the build folder and the script.
std::filesystem::path UserFiles() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  return std::filesystem::path(local != nullptr ? local : L"C:\\users\\Public") / L"Mervox";
}

// ProgramW6432 names the 64-bit Program Files folder even to a 32-bit process. The literal serves
// where the variable is not set.
std::filesystem::path DefaultInstallDir() {
  const wchar_t* program_files = _wgetenv(L"ProgramW6432");
  return std::filesystem::path(program_files != nullptr ? program_files : L"C:\\Program Files") / L"Mervox";
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override { RemoveAll(); }
  void TearDown() override {
    // Released first, so that the fixture holds no program while the removal runs.
    program_.reset();
    RemoveAll();
  }

  // msiexec with `arguments`; its exit code. Prints how long it took.
  std::optional<DWORD> Msiexec(const std::wstring& arguments) {
    const auto start = std::chrono::steady_clock::now();
    WinChild msiexec(L"msiexec.exe " + arguments, logs_.path(), logs_.path() / L"msiexec.log");
    EXPECT_TRUE(msiexec.started());
    const std::optional<DWORD> code = msiexec.WaitExit(180s);
    EXPECT_TRUE(code.has_value()) << "msiexec did not end within 180 s";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("msiexec %s: %lld ms\n", Narrow(arguments.substr(0, 2)).c_str(), static_cast<long long>(took.count()));
    return code;
  }
  std::optional<DWORD> Install(const std::wstring& msi, const std::wstring& properties = L"") {
    return Msiexec(L"/i \"" + msi + L"\" /qn" + (properties.empty() ? L"" : L" " + properties));
  }
  std::optional<DWORD> Remove(const std::wstring& msi) { return Msiexec(L"/x \"" + msi + L"\" /qn"); }

  // Whatever an earlier test left installed goes, with its folders.
  void RemoveAll() {
    if (!ProgramEntries().empty()) {
      (void)Remove(kNextMsi);
      (void)Remove(kRebuildMsi);
      (void)Remove(kFirstMsi);
    }
    std::error_code ec;
    std::filesystem::remove_all(DefaultInstallDir(), ec);
    std::filesystem::remove_all(UserFiles(), ec);
    for (const auto& dir : extra_dirs_) std::filesystem::remove_all(dir, ec);
  }

  // The program, started as the autostart entry starts it: its command, from
  // the Windows folder.
  WinChild& StartFromAutostart() {
    const std::optional<std::wstring> command = AutostartCommand();
    EXPECT_TRUE(command.has_value()) << "no autostart entry";
    wchar_t windows_dir[MAX_PATH];
    GetWindowsDirectoryW(windows_dir, MAX_PATH);
    // Without an entry the command becomes "none", so the failure is recorded by the checks and an
    // empty optional is never read. Starting in the Windows folder shows that the program does not
    // look for its files in the working folder.
    program_ = std::make_unique<WinChild>(command.value_or(L"none"), windows_dir, logs_.path() / L"program.log");
    EXPECT_TRUE(program_->started());
    EXPECT_TRUE(WaitListening(kPort, 20s)) << program_->Output();
    // Valid until program_ is replaced or reset, so at the latest until TearDown.
    return *program_;
  }

  // A compile of a small sketch, to its last reply.
  std::vector<std::string> Compile() {
    WsClient page;
    EXPECT_TRUE(page.Connect(kPort, "/ws/code"));
    EXPECT_TRUE(page.Send(R"({"cmd":"compile","data":"void setup(){}\nvoid loop(){}\n"})"));
    std::vector<std::string> replies;
    // empty() is tested first because back() on an empty vector is undefined. The success text
    // ends with a line end and the failure text does not, so the two are compared exactly as sent.
    while (replies.empty() || (replies.back() != "Compile Finished!\n" && replies.back() != "Compile Failed!")) {
      auto message = page.Receive(30s);
      if (!message) {
        // ADD_FAILURE records the failure without returning, so the replies gathered so far still
        // reach the caller.
        ADD_FAILURE() << "no compile reply within 30 s";
        break;
      }
      replies.push_back(Base64Decode(message->data));
    }
    return replies;
  }

  // Serves, loads its icon, and compiles with the toolchain of its
  // installation folder `program` into the user's own folder, whose absolute
  // build and cache paths the builder gets; the installation is only read.
  void ExpectServesAndCompiles(const std::filesystem::path& program) {
    WinChild& running = StartFromAutostart();
    EXPECT_EQ(HttpRequest(kPort, "GET", "/").body, "Mervox Service for the Mervox platform, https://www.mervox.com");
    const std::vector<std::string> replies = Compile();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), "Compile Finished!\n");
    EXPECT_EQ(replies.size(), 51u);  // the stand-in builder's 50 lines
    const std::filesystem::path mine = UserFiles() / L"arduino" / L"project";
    EXPECT_EQ(ReadFile(mine / L"project.ino"), "void setup(){}\nvoid loop(){}\n");
    EXPECT_FALSE(std::filesystem::exists(program / L"arduino" / L"project"));
    const std::string args = ReadFile(mine / L"build" / L"stand-in-args.txt");
    const std::string project = Narrow(mine.wstring());
    EXPECT_NE(args.find("\n-build-path\n" + project + "\\build\n"), std::string::npos) << args;
    EXPECT_NE(args.find("\n-build-cache\n" + project + "\\build-cache\n"), std::string::npos) << args;
    EXPECT_EQ(running.Output().find("cannot load"), std::string::npos) << running.Output();
  }

  // The program ends (the installer ends it) within a bound.
  void ExpectProgramEnded() {
    ASSERT_TRUE(program_);
    // Any exit code will do, as the installer may end the program in its own way.
    EXPECT_TRUE(program_->WaitExit(20s).has_value()) << "the program still runs";
  }

  // The program still runs and serves.
  void ExpectProgramRuns(const char* after) {
    ASSERT_TRUE(program_);
    EXPECT_FALSE(program_->WaitExit(3s).has_value()) << after << " ended the program: " << program_->Output();
    EXPECT_EQ(HttpRequest(kPort, "GET", "/").status, 200u) << after;
  }

  void ExpectRemoved(const std::filesystem::path& install_dir) {
    std::string left;
    for (const std::wstring& file : FilesUnder(install_dir)) left += " " + Narrow(file);
    EXPECT_FALSE(std::filesystem::exists(install_dir)) << Narrow(install_dir.wstring()) << " is left:" << left;
    EXPECT_FALSE(AutostartCommand().has_value());
    EXPECT_TRUE(ProgramEntries().empty());
    EXPECT_FALSE(WaitListening(kPort, 1s)) << "a program still serves after the removal";
  }

  TempDir logs_{"Mervox Msi"};
  // Folders outside the default place that RemoveAll must delete. A test adds its folder before it
  // installs, so that a failure halfway still gets cleaned up.
  std::vector<std::filesystem::path> extra_dirs_;
  std::unique_ptr<WinChild> program_;
};

TEST_F(Installer, InstallsServesCompilesAndIsRemovedWhileRunning) {
  ASSERT_EQ(Install(kFirstMsi), std::optional<DWORD>(0));
  const std::filesystem::path dir = DefaultInstallDir();
  const std::filesystem::path program = dir / L"MervoxService";
  for (const wchar_t* file :
       {L"MervoxService\\MervoxService.exe", L"MervoxService\\icon.ico", L"MervoxService\\arduino\\arduino-builder.exe",
        L"MervoxService\\arduino\\hardware\\tools\\avr\\bin\\avrdude.exe", L"MervoxService\\firmware\\mbpy.hex",
        L"Python38\\python.exe", L"Python38\\Lib\\uflash.py"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / file)) << Narrow(file);
  }
  for (const wchar_t* folder : {L"drivers", L"tools"}) {
    EXPECT_TRUE(std::filesystem::is_directory(program / folder)) << Narrow(folder);
  }
  EXPECT_EQ(AutostartCommand(), L"\"" + (program / L"MervoxService.exe").wstring() + L"\"");
  const auto entries = ProgramEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at(L"DisplayVersion"), platform::windows::Widen(MERVOX_MSI_FIRST_VERSION));
  EXPECT_EQ(entries[0].at(L"Publisher"), L"Mervox");
  EXPECT_EQ(FileVersion(program / L"MervoxService.exe"), MERVOX_MSI_FIRST_VERSION ".0");

  ExpectServesAndCompiles(program);

  // Removed while it runs, after it wrote its sketch and build folders: the
  // removal takes what it installed and leaves the user's profile alone.
  EXPECT_EQ(Remove(kFirstMsi), std::optional<DWORD>(0));
  ExpectProgramEnded();
  ExpectRemoved(dir);
  EXPECT_TRUE(std::filesystem::exists(UserFiles() / L"arduino" / L"project" / L"project.ino"));
}

TEST_F(Installer, NextVersionUpgradesInPlaceWhileTheProgramRuns) {
  ASSERT_EQ(Install(kFirstMsi), std::optional<DWORD>(0));
  const std::filesystem::path dir = DefaultInstallDir();
  const std::set<std::wstring> first_files = FilesUnder(dir);
  StartFromAutostart();

  EXPECT_EQ(Install(kNextMsi), std::optional<DWORD>(0));
  ExpectProgramEnded();
  const auto entries = ProgramEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at(L"DisplayVersion"), platform::windows::Widen(MERVOX_MSI_NEXT_VERSION));
  EXPECT_EQ(FileVersion(dir / L"MervoxService" / L"MervoxService.exe"), MERVOX_MSI_NEXT_VERSION ".0");
  EXPECT_EQ(FilesUnder(dir), first_files);  // the same layout, nothing of the old beside it
  // The new program runs again for the signed-in user, without a new
  // log-on, and reports its own version.
  EXPECT_TRUE(WaitListening(kPort, 20s)) << "the upgrade did not start the program again";
  EXPECT_NE(HttpRequest(kPort, "GET", "/status").body.find("Version: " MERVOX_MSI_NEXT_VERSION "\n"), std::string::npos)
      << HttpRequest(kPort, "GET", "/status").body;

  EXPECT_EQ(Remove(kNextMsi), std::optional<DWORD>(0));
  ExpectRemoved(dir);
}

// A deployment tool pushes the same package again (a retry, a second
// assignment) and an admin repairs it: the running program is left alone,
// mid-lesson, and nothing else changes.
TEST_F(Installer, RedeployAndRepairLeaveTheRunningProgramAlone) {
  ASSERT_EQ(Install(kFirstMsi), std::optional<DWORD>(0));
  const std::filesystem::path dir = DefaultInstallDir();
  const std::set<std::wstring> files = FilesUnder(dir);
  StartFromAutostart();

  EXPECT_EQ(Install(kFirstMsi), std::optional<DWORD>(0));
  ExpectProgramRuns("a redeploy");
  // A repair in msiexec /f's default mode, asked by its properties (Wine's
  // msiexec /f takes neither a package nor a product code).
  EXPECT_EQ(Install(kFirstMsi, L"REINSTALL=ALL REINSTALLMODE=omus"), std::optional<DWORD>(0));
  ExpectProgramRuns("a repair");
  EXPECT_EQ(ProgramEntries().size(), 1u);
  EXPECT_EQ(FilesUnder(dir), files);

  EXPECT_EQ(Remove(kFirstMsi), std::optional<DWORD>(0));
  ExpectProgramEnded();
  ExpectRemoved(dir);
}

// The same version built again with other contents is another product; it
// replaces the installed one like an upgrade (one entry, the new files).
TEST_F(Installer, ARebuildOfTheSameVersionReplacesTheInstalledOne) {
  ASSERT_EQ(Install(kFirstMsi), std::optional<DWORD>(0));
  const std::filesystem::path dir = DefaultInstallDir();
  StartFromAutostart();

  EXPECT_EQ(Install(kRebuildMsi), std::optional<DWORD>(0));
  ExpectProgramEnded();
  const auto entries = ProgramEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at(L"DisplayVersion"), platform::windows::Widen(MERVOX_MSI_FIRST_VERSION));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / L"Python38" / L"Lib" / L"rebuilt.py"));
  EXPECT_TRUE(WaitListening(kPort, 20s)) << "the upgrade did not start the program again";

  EXPECT_EQ(Remove(kRebuildMsi), std::optional<DWORD>(0));
  ExpectRemoved(dir);
}

TEST_F(Installer, InstallsIntoAFolderNamedInChinese) {
  const std::filesystem::path parent = L"C:\\课堂 软件";
  extra_dirs_.push_back(parent);
  const std::filesystem::path dir = parent / L"Mervox";
  ASSERT_EQ(Install(kFirstMsi, L"INSTALLDIR=\"" + dir.wstring() + L"\""), std::optional<DWORD>(0));
  const std::filesystem::path program = dir / L"MervoxService";
  ASSERT_TRUE(std::filesystem::is_regular_file(program / L"MervoxService.exe"));
  EXPECT_EQ(AutostartCommand(), L"\"" + (program / L"MervoxService.exe").wstring() + L"\"");

  ExpectServesAndCompiles(program);

  EXPECT_EQ(Remove(kFirstMsi), std::optional<DWORD>(0));
  ExpectProgramEnded();
  // Checks the Mervox folder only; its parent was made for this test and goes in TearDown.
  ExpectRemoved(dir);
}

// The browsers' policy keys that BROWSERPOLICY=1 writes into, and what each
// of their lists must then hold.
const wchar_t* const kPolicyKeys[] = {
    L"SOFTWARE\\Policies\\Google\\Chrome\\LocalNetworkAccessAllowedForUrls",
    L"SOFTWARE\\Policies\\Google\\Chrome\\LoopbackNetworkAllowedForUrls",
    L"SOFTWARE\\Policies\\Microsoft\\Edge\\LocalNetworkAccessAllowedForUrls",
    L"SOFTWARE\\Policies\\Microsoft\\Edge\\LoopbackNetworkAllowedForUrls",
};
const std::map<std::wstring, std::wstring> kOurEntries = {
    {L"20190001", L"https://mervox.com:443"}, {L"20190002", L"https://[*.]mervox.com:443"}};
const wchar_t kAdminKey[] = L"SOFTWARE\\Policies\\Google\\Chrome\\LoopbackNetworkAllowedForUrls";

// Every string value of a key, by name; none when the key is absent.
std::optional<std::map<std::wstring, std::wstring>> Values(const std::wstring& key_path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  std::map<std::wstring, std::wstring> values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256], data[1024] = {};
    DWORD name_size = 256, data_size = sizeof data - sizeof(wchar_t), type = 0;
    if (RegEnumValueW(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size) !=
        ERROR_SUCCESS) {
      break;
    }
    values[std::wstring(name, name_size)] = data;
  }
  RegCloseKey(key);
  return values;
}

class BrowserPolicyInstall : public Installer {
 protected:
  void SetUp() override {
    Installer::SetUp();
    // An admin's own entry, which the package must neither overwrite nor take.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAdminKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring admin = L"https://admin.example";
    RegSetValueExW(key, L"1", 0, REG_SZ, reinterpret_cast<const BYTE*>(admin.c_str()),
                   static_cast<DWORD>((admin.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  void TearDown() override {
    Installer::TearDown();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Google");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Microsoft\\Edge");
  }

  void ExpectOnlyTheAdminsEntries() {
    for (const wchar_t* key : kPolicyKeys) {
      const auto values = Values(key);
      if (std::wstring(key) == kAdminKey) {
        EXPECT_EQ(values, (std::map<std::wstring, std::wstring>{{L"1", L"https://admin.example"}}));
      } else {
        EXPECT_FALSE(values.has_value()) << Narrow(key) << " is left";
      }
    }
    EXPECT_FALSE(RegText(HKEY_LOCAL_MACHINE, L"Software\\Mervox\\Mervox Service", L"ChromePolicy").has_value());
  }
  void ExpectOurEntries() {
    for (const wchar_t* key : kPolicyKeys) {
      auto values = Values(key).value_or(std::map<std::wstring, std::wstring>{});
      std::map<std::wstring, std::wstring> expected = kOurEntries;
      if (std::wstring(key) == kAdminKey) expected[L"1"] = L"https://admin.example";
      EXPECT_EQ(values, expected) << Narrow(key);
    }
  }
};

TEST_F(BrowserPolicyInstall, WrittenOnlyWhenAskedKeptOnUpgradeAndTakenBackExactly) {
  ASSERT_EQ(Install(kFirstMsi), std::optional<DWORD>(0));
  ExpectOnlyTheAdminsEntries();
  ASSERT_EQ(Remove(kFirstMsi), std::optional<DWORD>(0));

  ASSERT_EQ(Install(kFirstMsi, L"BROWSERPOLICY=1"), std::optional<DWORD>(0));
  ExpectOurEntries();
  // The running program reads them back for its report.
  StartFromAutostart();
  const std::string report = HttpRequest(kPort, "GET", "/status").body;
  EXPECT_NE(report.find("Google Chrome (not installed; HKLM\\SOFTWARE\\Policies\\Google\\Chrome): its policy "
                        "lets the platform's pages through"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Microsoft Edge (not installed; HKLM\\SOFTWARE\\Policies\\Microsoft\\Edge): its policy "
                        "lets the platform's pages through"),
            std::string::npos)
      << report;

  // An upgrade without the property keeps the choice.
  ASSERT_EQ(Install(kNextMsi), std::optional<DWORD>(0));
  ExpectProgramEnded();
  ExpectOurEntries();

  ASSERT_EQ(Remove(kNextMsi), std::optional<DWORD>(0));
  ExpectOnlyTheAdminsEntries();
  ExpectRemoved(DefaultInstallDir());
}

TEST_F(BrowserPolicyInstall, AnUpgradeWithBrowserPolicyZeroTakesThemBack) {
  ASSERT_EQ(Install(kFirstMsi, L"BROWSERPOLICY=1"), std::optional<DWORD>(0));
  ExpectOurEntries();
  ASSERT_EQ(Install(kNextMsi, L"BROWSERPOLICY=0"), std::optional<DWORD>(0));
  ExpectOnlyTheAdminsEntries();
  ASSERT_EQ(Remove(kNextMsi), std::optional<DWORD>(0));
  ExpectOnlyTheAdminsEntries();
}

}  // namespace
}  // namespace mervox::testing
