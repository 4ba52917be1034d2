// The real MervoxService.exe under Wine, from outside: run from a temporary
// installation folder whose path holds a space, reached over loopback.

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/serial_port.h"
#include "platform/windows/tray_windows.h"
#include "platform/windows/win_text.h"
#include "support/client.h"
#include "support/port_reader.h"
#include "win_child.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
using platform::windows::Narrow;

// Tests that start a serving program share this one fixed port, so they cannot run side by side on
// one machine.
constexpr std::uint16_t kPort = 20190;
// Compared only as the beginning of the output, because further lines such as the listening
// message can follow it.
constexpr char kStartLines[] = "Mervox https://www.mervox.com\nMervox服务运行中...\n";
const std::filesystem::path kExe = HostPath(MERVOX_SERVICE_EXE);
const std::filesystem::path kIcon = HostPath(MERVOX_SOURCE_DIR "/resources/icon.ico");
const std::filesystem::path kTool = HostPath(MERVOX_STAND_IN_TOOL);
const std::filesystem::path kChrome = HostPath(MERVOX_STAND_IN_CHROME);

// Gives each test a fresh installation in its own temporary folder. Log files go beside the
// installation folder, not into it, so the program's folder holds only what a test put there.
class Program : public ::testing::Test {
 protected:
  // The folder has to exist before the copies, since copy_file makes no parent folders. A failed
  // step throws, and gtest then reports the test as failed instead of running its body.
  void SetUp() override {
    std::filesystem::create_directories(install());
    std::filesystem::copy_file(kExe, install() / "MervoxService.exe");
    std::filesystem::copy_file(kIcon, install() / "icon.ico");
  }

  std::filesystem::path install() const { return dir_.path() / "Mervox Service"; }

  // The path is quoted because the folder name holds a space; unquoted, the command line would
  // break at "Mervox". Two starts within one test need different log names so that their outputs
  // can be compared separately.
  std::unique_ptr<WinChild> Start(const std::string& log_name) {
    const std::wstring exe = (install() / "MervoxService.exe").wstring();
    return std::make_unique<WinChild>(L"\"" + exe + L"\"", install(), dir_.path() / log_name);
  }

  // Starts the program and waits until it answers.
  std::unique_ptr<WinChild> StartServing() {
    // The checks here are EXPECT_ because ASSERT_ needs a function that returns void. A failure is
    // therefore recorded but the test goes on with the child it gets.
    auto program = Start("program.log");
    EXPECT_TRUE(program->started());
    EXPECT_TRUE(WaitListening(kPort, 10s)) << program->Output();
    return program;
  }

  // A fixture member, so it outlives the WinChild objects, which are locals of the test bodies and
  // run inside this folder.
  TempDir dir_{"Mervox Test"};
};

TEST_F(Program, StartsAndServesFromAFolderWithASpace) {
  auto program = StartServing();
  EXPECT_EQ(program->Output().substr(0, std::string(kStartLines).size()), kStartLines);

  HttpReply banner = HttpRequest(kPort, "GET", "/");
  EXPECT_EQ(banner.body, "Mervox Service for the Mervox platform, https://www.mervox.com");
  EXPECT_EQ(HttpRequest(kPort, "GET", "/nowhere").status, 302u);
  // Coming over loopback is not enough: a foreign Origin and a foreign Host are each refused with
  // 403, while the same request without them gets the banner.
  EXPECT_EQ(HttpRequest(kPort, "GET", "/", {{"Origin", "https://evil.example"}}).status, 403u);
  EXPECT_EQ(HttpRequest(kPort, "GET", "/", {{"Host", "evil.example:20190"}}).status, 403u);

  // Connected before the refused handshake below, so that the last check can show that the refusal
  // left an open page alone.
  WsClient page;
  ASSERT_TRUE(page.Connect(kPort, "/ws/device"));
  // The handshake carries the upgrade headers a WebSocket server asks for, which leaves the
  // foreign Origin as the reason for the 403.
  HttpReply refusal = HttpRequest(kPort, "GET", "/ws/device",
                                  {{"Connection", "Upgrade"},
                                   {"Upgrade", "websocket"},
                                   {"Sec-WebSocket-Version", "13"},
                                   {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                   {"Origin", "https://evil.example"}});
  EXPECT_EQ(refusal.status, 403u);
  // The accepted page still works.
  EXPECT_EQ(HttpRequest(kPort, "GET", "/device/serial/list").status, 200u);
  EXPECT_TRUE(page.Send("no port is open"));
}

// COM3 is the service's end of a null-modem pair, COM40 the board's
// (wine-run.sh); nothing else is a COM port here.
TEST_F(Program, ComPortCarriesTheBoardsLines) {
  auto program = StartServing();
  // The whole body is compared, so one more port on the machine would fail this line.
  EXPECT_EQ(HttpRequest(kPort, "GET", "/device/serial/list").body, "COM3");
  auto board = platform::OpenSerialPort({}, "COM40", 9600);
  ASSERT_TRUE(board.ok()) << board.message();
  PortReader board_reads(**board);

  EXPECT_EQ(PostForm(kPort, "/device/serial/open", R"({"port":"COM3","baud":"9600"})").body, "open port success");
  EXPECT_EQ(HttpRequest(kPort, "GET", "/device/serial/list").body, "");  // held: not listed

  WsClient page;
  ASSERT_TRUE(page.Connect(kPort, "/ws/device"));
  // Leaves the service a moment after the handshake, so that the board's line does not race with
  // the page's connection.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE((*board)->Write("from the board\n").ok());
  auto message = page.Receive(5s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->data, "from the board\n");

  ASSERT_TRUE(page.Send("from the page"));
  // The page sent 13 characters without a line end; the board must get 14, because the service
  // adds the newline.
  EXPECT_EQ(board_reads.WaitFor(14, 5s), "from the page\n");
  EXPECT_EQ(PostForm(kPort, "/device/serial/close", "{}").body, "close port success");
}

TEST_F(Program, SecondInstanceHandsOverAndTheFirstOpensTheContestPageOnce) {
  // A stand-in Chrome at the machine-wide 64-bit place (candidate 2).
  const std::filesystem::path chrome_dir = L"C:\\Program Files\\Google\\Chrome\\Application";
  std::filesystem::create_directories(chrome_dir);
  std::filesystem::copy_file(kChrome, chrome_dir / "chrome.exe", std::filesystem::copy_options::overwrite_existing);
  // A list left by an earlier run would spoil the counts below. Removing a file that is not there
  // is no error.
  std::filesystem::remove(chrome_dir / "launches.txt");
  // Declared before the programs, so it is destroyed after them, also when an ASSERT_ leaves the
  // test early. Two parent_path steps lead from Application over Chrome to Google, so the whole
  // Google folder is removed. The error_code overload keeps the destructor from throwing.
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir.parent_path().parent_path(), ec);
    }
  } cleanup{chrome_dir};
  // Reads the list again every 20 ms, up to 500 times or about 10 s, until it holds at least
  // `lines` line ends. It returns whatever was read last, so too few lines show up in the caller's
  // comparison. A file that does not exist yet reads as empty.
  auto launches = [&](int lines) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(chrome_dir / "launches.txt", std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
      if (std::count(text.begin(), text.end(), '\n') >= lines) break;
      std::this_thread::sleep_for(20ms);
    }
    return text;
  };

  auto first = StartServing();
  EXPECT_EQ(launches(1), "https://www.mervox.com/contest\n");  // once by itself at start
  auto second = Start("second.log");
  EXPECT_EQ(second->WaitExit(20s), std::optional<DWORD>(0));
  EXPECT_EQ(second->Output(), "Mervox exists\n");
  EXPECT_EQ(launches(2), "https://www.mervox.com/contest\nhttps://www.mervox.com/contest\n");
  std::this_thread::sleep_for(500ms);
  // Asking for a third line that must not come uses up the full 10 s, so a late extra launch would
  // still be caught.
  EXPECT_EQ(launches(3), "https://www.mervox.com/contest\nhttps://www.mervox.com/contest\n");
}

TEST_F(Program, ToolRunRelaysTheToolsLinesInOrder) {
  std::filesystem::create_directories(install() / "arduino");
  std::filesystem::copy_file(kTool, install() / "arduino" / "arduino-builder.exe");
  auto program = StartServing();

  WsClient page;
  ASSERT_TRUE(page.Connect(kPort, "/ws/code"));
  ASSERT_TRUE(page.Send(R"({"cmd":"compile","data":"void setup(){}\nvoid loop(){}\n"})"));
  std::vector<std::string> expected;
  // One message is expected for each tool line, without its line end; the closing message does
  // carry one. That makes 51 messages.
  for (int n = 1; n <= 50; ++n) expected.push_back("tool line " + std::to_string(n));
  expected.push_back("Compile Finished!\n");
  std::vector<std::string> got;
  // Stops at 51 messages or at the first 20 s of silence. In the second case the comparison below
  // shows which lines are missing.
  while (got.size() < expected.size()) {
    auto message = page.Receive(20s);
    if (!message) break;
    got.push_back(Base64Decode(message->data));
  }
  EXPECT_EQ(got, expected);
  // The sketch is the user's, in their own folder, not the installation's.
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  // This is the test's own environment, so the path is right only while the program runs with the
  // same LOCALAPPDATA.
  ASSERT_NE(local, nullptr);
  std::ifstream sketch(std::filesystem::path(local) / "Mervox" / "arduino" / "project" / "project.ino", std::ios::binary);
  // Read in binary mode, so a line end changed to CR LF on the way would show as a difference.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(sketch), {}), "void setup(){}\nvoid loop(){}\n");
}

// Wine shows each notification icon as a small window of its own inside its
// standalone tray; mouse messages posted there reach the program as the
// icon's callback messages, as the shell's would.
HWND FindTrayIcon(std::chrono::milliseconds limit) {
  // The loop looks at least once, even with a limit of zero. It takes the first icon in the tray
  // without asking whose it is, so the tests rely on no other program showing one.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr)) {
      if (HWND icon = FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr)) return icon;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

// A visible window of `class_name` that belongs to process `pid` (0: any).
HWND FindVisible(const wchar_t* class_name, DWORD pid, std::chrono::milliseconds limit) {
  // The EnumWindows callback cannot capture, so what to look for and what was found travel through
  // its LPARAM in this struct.
  struct Search {
    const wchar_t* class_name;
    DWORD pid;
    HWND found;
  } search{class_name, pid, nullptr};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<Search*>(param);
          wchar_t name[64] = {};
          GetClassNameW(window, name, 64);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          if (std::wstring(name) == s->class_name && IsWindowVisible(window) && (s->pid == 0 || owner == s->pid)) {
            s->found = window;
            // FALSE ends the enumeration and makes EnumWindows itself return FALSE, so success is
            // read from `found` and not from the return value.
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

TEST_F(Program, TrayIconShowsAndItsExitEntryEndsTheProgram) {
  auto program = StartServing();
  HWND icon = FindTrayIcon(10s);
  ASSERT_NE(icon, nullptr) << "no notification icon";
  HWND main_window = FindWindowW(platform::windows::kTrayWindowClass, nullptr);
  ASSERT_NE(main_window, nullptr);
  EXPECT_FALSE(IsWindowVisible(main_window));
  HWND balloon = FindVisible(L"tooltips_class32", 0, 5s);
  ASSERT_NE(balloon, nullptr) << "no start balloon";
  // A click on the balloon closes it (and the program does nothing), or at
  // the latest it goes after Wine's 10 s; a left click on the icon brings
  // one back.
  PostMessageW(balloon, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageW(balloon, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  // Up to 400 waits of 50 ms, 20 s in all, which outlasts Wine's own 10 s.
  for (int i = 0; i < 400 && IsWindowVisible(balloon); ++i) std::this_thread::sleep_for(50ms);
  // The old balloon has to be gone first, or the search after the left click would find it again
  // and prove nothing.
  ASSERT_FALSE(IsWindowVisible(balloon));
  // A wait of 0 ms only asks: an empty result means that the program is still running.
  EXPECT_FALSE(program->WaitExit(0ms).has_value());
  PostMessageW(icon, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageW(icon, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_NE(FindVisible(L"tooltips_class32", 0, 5s), nullptr) << "no balloon on a left click";

  // A right click opens the menu; Enter on its first entry chooses it.
  PostMessageW(icon, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
  PostMessageW(icon, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
  // Class #32768 is the system's menu window. The process id keeps another program's menu from
  // being taken for this one.
  HWND menu = FindVisible(L"#32768", program->pid(), 10s);
  ASSERT_NE(menu, nullptr) << "no menu";
  EXPECT_FALSE(program->WaitExit(300ms).has_value());
  // The diagnostics entry first, the exit entry second.
  PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  // Nothing is selected when the menu opens by mouse, so the first Down lands on the diagnostics
  // entry and this one on the exit entry.
  PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(program->WaitExit(20s), std::optional<DWORD>(0));
  // The icon left the notification area.
  for (int i = 0; i < 100 && IsWindow(icon); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(IsWindow(icon));
}

// Explorer restarted: the shell's icons are gone until each program adds its
// own again on "TaskbarCreated".
TEST_F(Program, TheIconComesBackWhenTheTaskbarIsMadeAgain) {
  auto program = StartServing();
  HWND icon = FindTrayIcon(10s);
  ASSERT_NE(icon, nullptr) << "no notification icon";
  HWND main_window = FindWindowW(platform::windows::kTrayWindowClass, nullptr);
  ASSERT_NE(main_window, nullptr);
  NOTIFYICONDATAW gone{};
  // The shell identifies the icon by window and id together, so deleting it from this process
  // takes it away without the program's doing, as a restarted shell would.
  gone.cbSize = sizeof gone;
  gone.hWnd = main_window;
  gone.uID = platform::windows::kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  // Waits up to 5 s for the old icon to vanish; otherwise the last search could find it and pass
  // without a new one.
  for (int i = 0; i < 100 && IsWindow(icon); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(IsWindow(icon));
  DWORD_PTR ignored = 0;
  // The same string registers to the same message number in every process, and a broadcast reaches
  // hidden top-level windows too. The timeout keeps a hung window from blocking the test for good.
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 5000,
                      &ignored);
  EXPECT_NE(FindTrayIcon(10s), nullptr) << "the icon did not come back";
  EXPECT_FALSE(program->WaitExit(0ms).has_value());
}

TEST_F(Program, CloseAndTheSessionsEndEndTheProgramInOrder) {
  for (const char* way : {"WM_CLOSE", "WM_ENDSESSION"}) {
    SCOPED_TRACE(way);
    // The second round reuses the same installation and port, so it depends on the first program
    // having ended completely.
    auto program = StartServing();
    HWND icon = FindTrayIcon(10s);
    ASSERT_NE(icon, nullptr) << "no notification icon";
    HWND main_window = FindWindowW(platform::windows::kTrayWindowClass, nullptr);
    ASSERT_NE(main_window, nullptr);
    if (std::string(way) == "WM_CLOSE") {
      PostMessageW(main_window, WM_CLOSE, 0, 0);  // taskkill without /F
    } else {
      DWORD_PTR answer = 0;
      // Follows the order of a real logoff: the query comes first and must be answered TRUE, and
      // only then is the end announced.
      ASSERT_TRUE(SendMessageTimeoutW(main_window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                                      &answer));
      EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
      SendMessageTimeoutW(main_window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer);
    }
    EXPECT_EQ(program->WaitExit(20s), std::optional<DWORD>(0)) << program->Output();
    for (int i = 0; i < 100 && IsWindow(icon); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(IsWindow(icon)) << "the icon stayed";
    // Here the expected result is false: nothing may accept connections on the port any more.
    EXPECT_FALSE(WaitListening(kPort, 200ms));
  }
}

TEST_F(Program, WaitsForAPortHeldByAnotherListener) {
  boost::asio::io_context io;
  // Binds and listens in the constructor, so the port is already taken when the program starts.
  auto holder = std::make_unique<boost::asio::ip::tcp::acceptor>(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), kPort));
  // The program must not inherit the other program's socket.
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(static_cast<SOCKET>(holder->native_handle()))),
                       HANDLE_FLAG_INHERIT, 0);
  auto program = Start("taken.log");
  // The match stops at the colon because the system's error text follows, and its wording is not
  // part of the test.
  ASSERT_TRUE(program->WaitForOutput("cannot listen on 127.0.0.1:20190: ", 20s)) << program->Output();
  EXPECT_TRUE(program->WaitForOutput("trying again every 3 s\n", 5s)) << program->Output();
  // Closes the socket. The next try is due within about 3 s, so the 20 s below leave ample room.
  holder.reset();
  EXPECT_TRUE(program->WaitForOutput("listening on 127.0.0.1:20190\n", 20s)) << program->Output();
  EXPECT_TRUE(WaitListening(kPort, 10s)) << program->Output();
}

TEST_F(Program, OfTwoStartsAtTheSameMomentExactlyOneServes) {
  // A single pair of starts could miss the narrow moment in which both find no other instance, so
  // the race is run 20 times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::unique_ptr<WinChild> starts[] = {Start("a" + std::to_string(attempt) + ".log"),
                                          Start("b" + std::to_string(attempt) + ".log")};
    int ended = -1;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polls both children in turn and keeps the index of the first found ended. The other is then
    // 1 - ended: if start 0 ended, start 1 must be serving.
    while (ended < 0 && std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 2 && ended < 0; ++i) {
        if (starts[i]->WaitExit(0ms).has_value()) ended = i;
      }
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(ended, 0) << "neither start ended: " << starts[0]->Output() << starts[1]->Output();
    EXPECT_EQ(starts[ended]->WaitExit(0ms), std::optional<DWORD>(0));
    EXPECT_EQ(starts[ended]->Output(), "Mervox exists\n");
    WinChild& serving = *starts[1 - ended];
    ASSERT_TRUE(WaitListening(kPort, 20s)) << serving.Output();
    EXPECT_FALSE(serving.WaitExit(0ms).has_value());
    HWND main_window = nullptr;
    // Tries for up to 10 s, since a listening port does not prove that the window exists already.
    for (int i = 0; i < 200 && !main_window; ++i) {
      main_window = FindWindowW(platform::windows::kTrayWindowClass, nullptr);
      if (!main_window) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(main_window, nullptr);
    PostMessageW(main_window, WM_CLOSE, 0, 0);
    // Fatal on purpose: a program still running would hold the port and the instance, and make the
    // next attempt meaningless.
    ASSERT_EQ(serving.WaitExit(20s), std::optional<DWORD>(0)) << serving.Output();
  }
}

// Started from a folder without icon.ico: the icon built into the program
// file stands in.
TEST_F(Program, WithoutAnIconFileShowsTheProgramsOwnIcon) {
  // Removes only this test's copy, and before the start, so the program never sees the file.
  std::filesystem::remove(install() / "icon.ico");
  auto program = StartServing();
  ASSERT_TRUE(program->WaitForOutput("cannot load icon icon.ico", 10s)) << program->Output();
  // Checked apart from the beginning of the message, so whatever stands between the two parts is
  // left open.
  EXPECT_TRUE(program->WaitForOutput("; showing the program's own icon\n", 5s)) << program->Output();
  EXPECT_NE(FindTrayIcon(10s), nullptr);
}

}  // namespace
}  // namespace mervox::testing
