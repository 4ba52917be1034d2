// What the service writes for a user, under Wine: it lives in that user's
// own %LOCALAPPDATA%\Mervox, never in the installation; links that Wine can
// make (Unix symbolic links in the prefix's drive, which Windows code sees
// as reparse points or as the files they point at) are never followed when
// the build folder is emptied or the sketch and script are written; and a
// tool that reads its arguments in the ANSI code page opens the user's files
// whatever their folders are named (ctest runs that case under code pages
// 1252 and 936, MERVOX_CODE_PAGE).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_tree.h"
#include "platform/windows/win_text.h"
#include "support/client.h"
#include "win_child.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
using platform::windows::Narrow;

constexpr std::uint16_t kPort = 20190;
const std::filesystem::path kExe = HostPath(MERVOX_SERVICE_EXE);
const std::filesystem::path kTool = HostPath(MERVOX_STAND_IN_TOOL);
const std::filesystem::path kAnsiTool = HostPath(MERVOX_STAND_IN_ANSI_TOOL);

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The Unix name Wine gives a Windows path (its own export of kernel32).
std::string UnixPath(const std::filesystem::path& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return "";
  char* name = unix_name(path.wstring().c_str());
  if (name == nullptr) return "";
  std::string text = name;
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

// Runs a host program (Wine starts Unix programs too) and waits until
// `done` holds, since Wine's handle of a Unix process says nothing of its end.
bool RunHost(const std::wstring& command, const std::function<bool()>& done) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring line = command;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, L"C:\\", &startup, &info)) {
    ADD_FAILURE() << "cannot start " << Narrow(command) << ": " << GetLastError();
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(25ms);
  }
  ADD_FAILURE() << Narrow(command) << " did not do its work";
  return false;
}

bool Exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.wstring().c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Removes a tree with the host's rm: std::filesystem::remove_all walks into
// links on Windows, the very fault under test.
void RemoveHostTree(const std::filesystem::path& path) {
  const std::string name = UnixPath(path);
  if (!name.empty() && Exists(path)) {
    RunHost(L"Z:\\bin\\rm -rf " + platform::windows::CommandLine({name}), [&] { return !Exists(path); });
  }
}

// A fresh folder under the Windows temporary folder, removed by the host.
class LinkDir {
 public:
  explicit LinkDir(const std::wstring& name)
      : path_(std::filesystem::temp_directory_path() / (name + L" " + std::to_wstring(GetCurrentProcessId()))) {
    RemoveHostTree(path_);
    std::filesystem::create_directories(path_);
  }
  ~LinkDir() { RemoveHostTree(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A Unix symbolic link at `link` to `target`, made by the host's ln.
bool MakeUnixLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  const std::string target_name = UnixPath(target), link_name = UnixPath(link);
  if (target_name.empty() || link_name.empty()) {
    ADD_FAILURE() << "no Unix name for " << Narrow(target.wstring()) << " or " << Narrow(link.wstring());
    return false;
  }
  return RunHost(L"Z:\\bin\\ln -s " + platform::windows::CommandLine({target_name, link_name}),
                 [&] { return Exists(link); });
}

// A folder that a link must not reach into: two files, one in a subfolder.
struct Victim {
  explicit Victim(const std::filesystem::path& root)
      : folder(root / L"victim"), empty(root / L"victim" / L"empty"), file(root / L"victim.txt") {
    WriteFile(folder / L"a.txt", "keep a");
    WriteFile(folder / L"sub" / L"b.txt", "keep b");
    std::filesystem::create_directories(empty);
    WriteFile(file, "keep file");
  }
  void ExpectWhole() const {
    EXPECT_EQ(ReadFile(folder / L"a.txt"), "keep a");
    EXPECT_EQ(ReadFile(folder / L"sub" / L"b.txt"), "keep b");
    EXPECT_EQ(ReadFile(file), "keep file");
    EXPECT_TRUE(std::filesystem::is_directory(empty));
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(folder / L"project.ino.hex", ec));
  }
  // Which of the three a link points at.
  enum Target { kFolder, kEmptyFolder, kFile };
  const std::filesystem::path& operator[](Target target) const {
    return target == kFolder ? folder : target == kEmptyFolder ? empty : file;
  }
  std::filesystem::path folder, empty, file;
};

// In process: the two operations on links planted where they work. Wine 8
// shows a Unix link to a folder as a folder reparse point that no Win32 call
// removes, and a link to a file as that file (its final path is the
// target's), which deleting would delete; so there the removal fails and
// says so, and the target stays whole. Real Windows removes both links as
// links. Replacing a file works on both: the move takes the link's place.
TEST(FileTree, NeverFollowsALink) {
  struct Case {
    const wchar_t* name;
    const wchar_t* link;  // under the tree
    Victim::Target target;
    bool replace;  // ReplaceFileContent at the link, else RemoveTree of the tree
  };
  const std::vector<Case> cases = {
      {L"the tree is a folder link", L"", Victim::kFolder, false},
      {L"the tree is a link to an empty folder", L"", Victim::kEmptyFolder, false},
      {L"a folder link in the tree", L"build\\core", Victim::kFolder, false},
      {L"a link to an empty folder in the tree", L"build\\core", Victim::kEmptyFolder, false},
      {L"a file link in the tree", L"build\\core.a", Victim::kFile, false},
      {L"a file link where the file goes", L"project.ino", Victim::kFile, true},
      {L"a folder link where the file goes", L"project.ino", Victim::kFolder, true},
      {L"a link to an empty folder where the file goes", L"project.ino", Victim::kEmptyFolder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    LinkDir dir(L"Mervox Links");
    const Victim victim(dir.path());
    const std::filesystem::path tree = dir.path() / L"tree";
    const std::filesystem::path link = *c.link ? tree / c.link : tree;
    std::filesystem::create_directories(link.parent_path());
    if (*c.link) WriteFile(tree / L"build" / L"old.o", "old");
    ASSERT_TRUE(MakeUnixLink(victim[c.target], link));

    if (c.replace) {
      const Status written = platform::ReplaceFileContent(link, "void setup() {}");
      if (written.ok()) {
        EXPECT_EQ(ReadFile(link), "void setup() {}");
      }
      // A file link is replaced under Wine too: rename takes the link's place.
      if (c.target == Victim::kFile) {
        EXPECT_TRUE(written.ok()) << written.message();
      }
    } else {
      const Status removed = platform::RemoveTree(tree);
      if (removed.ok()) {
        EXPECT_FALSE(std::filesystem::exists(tree));
      }
      // Wine cannot remove a Unix link as a link: it says so and leaves it.
      if (!removed.ok()) {
        EXPECT_NE(removed.message().find("cannot remove "), std::string::npos);
      }
    }
    victim.ExpectWhole();
  }
}

class UserFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(install());
    std::filesystem::copy_file(kExe, install() / L"MervoxService.exe");
    std::filesystem::create_directories(local());
    // The service takes the user's folder from the variable Windows sets.
    SetEnvironmentVariableW(L"LOCALAPPDATA", local().wstring().c_str());
  }
  void TearDown() override {
    program_.reset();
    SetEnvironmentVariableW(L"LOCALAPPDATA", saved_local_.empty() ? nullptr : saved_local_.c_str());
  }

  virtual std::filesystem::path install() const { return dir_.path() / L"Mervox" / L"MervoxService"; }
  virtual std::filesystem::path local() const { return dir_.path() / L"student" / L"AppData" / L"Local"; }
  std::filesystem::path mine() const { return local() / L"Mervox"; }

  void InstallTools(const std::filesystem::path& builder) {
    std::filesystem::create_directories(install() / L"arduino");
    std::filesystem::copy_file(builder, install() / L"arduino" / L"arduino-builder.exe");
    std::filesystem::create_directories(install().parent_path() / L"Python38");
    std::filesystem::copy_file(kTool, install().parent_path() / L"Python38" / L"python.exe");
    WriteFile(install() / L"firmware" / L"mbpy.hex", ":00000001FF\n");
  }

  void Start() {
    program_ = std::make_unique<WinChild>(L"\"" + (install() / L"MervoxService.exe").wstring() + L"\"", install(),
                                          dir_.path() / L"program.log");
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(WaitListening(kPort, 10s)) << program_->Output();
  }

  // One command on the code page, to its last reply.
  std::vector<std::string> Command(const std::string& json, const std::vector<std::string>& last) {
    WsClient page;
    EXPECT_TRUE(page.Connect(kPort, "/ws/code"));
    EXPECT_TRUE(page.Send(json));
    std::vector<std::string> replies;
    while (replies.empty() || std::find(last.begin(), last.end(), replies.back()) == last.end()) {
      auto message = page.Receive(30s);
      if (!message) {
        ADD_FAILURE() << "no last reply within 30 s";
        break;
      }
      replies.push_back(Base64Decode(message->data));
    }
    return replies;
  }
  std::vector<std::string> Compile() {
    return Command(R"({"cmd":"compile","data":"void setup(){}\nvoid loop(){}\n"})",
                   {"Compile Finished!\n", "Compile Failed!"});
  }
  std::vector<std::string> FlashScript() {
    return Command(R"({"cmd":"compile_flash","target":"microbit","data":"print(1)\n"})", {"Flash Finished!\n"});
  }

  LinkDir dir_{L"Mervox Users"};
  std::unique_ptr<WinChild> program_;
  std::wstring saved_local_ = [] {
    const wchar_t* value = _wgetenv(L"LOCALAPPDATA");
    return std::wstring(value != nullptr ? value : L"");
  }();
};

// The sketch, the build folder, its cache and the script are the user's;
// the installation is only read, so it can stay read-only for students.
TEST_F(UserFiles, CompileAndScriptLiveInTheUsersOwnFolder) {
  InstallTools(kTool);
  Start();
  std::vector<std::string> replies = Compile();
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back(), "Compile Finished!\n");
  EXPECT_EQ(ReadFile(mine() / L"arduino" / L"project" / L"project.ino"), "void setup(){}\nvoid loop(){}\n");
  EXPECT_TRUE(std::filesystem::is_directory(mine() / L"arduino" / L"project" / L"build-cache"));
  const std::string args = ReadFile(mine() / L"arduino" / L"project" / L"build" / L"stand-in-args.txt");
  const std::string project = Narrow((mine() / L"arduino" / L"project").wstring());
  EXPECT_NE(args.find("\n-build-path\n" + project + "\\build\n"), std::string::npos) << args;
  EXPECT_NE(args.find("\n-build-cache\n" + project + "\\build-cache\n"), std::string::npos) << args;
  EXPECT_NE(args.find("\n" + project + "\\project.ino\n"), std::string::npos) << args;

  replies = FlashScript();
  EXPECT_EQ(replies.back(), "Flash Finished!\n");
  EXPECT_EQ(ReadFile(mine() / L"firmware" / L"mbpy.py"), "print(1)\n");
  EXPECT_FALSE(std::filesystem::exists(install() / L"arduino" / L"project"));
  EXPECT_FALSE(std::filesystem::exists(install() / L"firmware" / L"mbpy.py"));
}

// Links left in the user's folder: whatever they point at stays whole, and
// the compile never counts a HEX file that is not this compile's.
TEST_F(UserFiles, LinksInTheUsersFolderAreNeverFollowed) {
  struct Case {
    const wchar_t* name;
    const wchar_t* link;  // under the user's folder
    Victim::Target target;
    bool script;
  };
  const std::vector<Case> cases = {
      {L"the build folder is a link", L"arduino\\project\\build", Victim::kFolder, false},
      {L"the build folder is a link to an empty folder", L"arduino\\project\\build", Victim::kEmptyFolder, false},
      {L"a folder link in the build folder", L"arduino\\project\\build\\core", Victim::kFolder, false},
      {L"a file link in the build folder", L"arduino\\project\\build\\core.a", Victim::kFile, false},
      {L"the sketch is a link", L"arduino\\project\\project.ino", Victim::kFile, false},
      {L"the script is a link", L"firmware\\mbpy.py", Victim::kFile, true},
  };
  InstallTools(kTool);
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    RemoveHostTree(dir_.path() / L"victim");
    const Victim victim(dir_.path());
    RemoveHostTree(mine());
    std::filesystem::create_directories((mine() / c.link).parent_path());
    ASSERT_TRUE(MakeUnixLink(victim[c.target], mine() / c.link));

    const std::vector<std::string> replies = c.script ? FlashScript() : Compile();
    ASSERT_FALSE(replies.empty());
    victim.ExpectWhole();
    if (c.script) {
      EXPECT_EQ(ReadFile(mine() / c.link), "print(1)\n");
    } else if (std::wstring(c.link).find(L"build") == std::wstring::npos) {
      EXPECT_EQ(replies.back(), "Compile Finished!\n");
      EXPECT_EQ(ReadFile(mine() / L"arduino" / L"project" / L"project.ino"), "void setup(){}\nvoid loop(){}\n");
    } else if (replies.back() == "Compile Failed!") {
      // Wine cannot remove a Unix link as a link: the compile says so.
      EXPECT_NE(program_->Output().find("empty build folder failed: cannot remove "), std::string::npos);
    }
  }
}

// Installation and profile named in Chinese; the builder reads its
// arguments and working folder in the ANSI code page.
class ChineseFolders : public UserFiles {
 protected:
  std::filesystem::path install() const override { return dir_.path() / L"课堂 软件" / L"MervoxService"; }
  std::filesystem::path local() const override { return dir_.path() / L"张三" / L"AppData" / L"Local"; }
};

TEST_F(ChineseFolders, AnAnsiToolOpensTheUsersFilesUnderTheCodePage) {
  const char* expected_code_page = std::getenv("MERVOX_CODE_PAGE");
  ASSERT_NE(expected_code_page, nullptr) << "ctest sets MERVOX_CODE_PAGE";
  ASSERT_EQ(std::to_string(GetACP()), expected_code_page) << "Wine did not take the code page from LC_ALL";
  InstallTools(kAnsiTool);
  Start();
  const std::vector<std::string> replies = Compile();
  std::string lines;
  for (const std::string& reply : replies) lines += reply + "\n";
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.front(), "code page " + std::string(expected_code_page));
  EXPECT_EQ(lines.find("cannot"), std::string::npos) << lines;
  EXPECT_EQ(replies.back(), "Compile Finished!\n") << lines;
}

}  // namespace
}  // namespace mervox::testing
