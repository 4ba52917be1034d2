// The Windows platform layer, in process under Wine: quoting, tool runs,
// detached starts, the process list, COM ports (a pseudo-terminal pair that
// wine-run.sh maps to COM3 and COM40), the tray's menu and interface addresses.

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser_policy.h"
#include "platform/instance_lock.h"
#include "platform/net.h"
#include "platform/piped_process.h"
#include "platform/process.h"
#include "platform/serial_port.h"
#include "platform/tool_paths.h"
#include "platform/windows/registry_values.h"
#include "platform/windows/tray_windows.h"
#include "platform/windows/win_text.h"
#include "serial/serial_failure.h"
#include "support/port_reader.h"
#include "support/watchdog.h"
#include "win_child.h"

namespace mervox {
namespace {

using namespace std::chrono_literals;
using platform::windows::Narrow;
using platform::windows::Widen;
using testing::HostPath;
using testing::TempDir;

const std::filesystem::path kTool = HostPath(MERVOX_STAND_IN_TOOL);
const std::filesystem::path kChrome = HostPath(MERVOX_STAND_IN_CHROME);

std::string Utf8(const std::filesystem::path& path) { return Narrow(path.wstring()); }

// Blocks until the stream ends. A read error ends the text just as a regular end does, so callers
// see only what came before it.
std::string ReadAll(platform::InputStream& stream) {
  std::string text;
  char buffer[256];
  for (;;) {
    auto n = stream.Read(buffer, sizeof buffer);
    if (!n.ok() || n.value() == 0) return text;
    text.append(buffer, n.value());
  }
}

const std::vector<std::vector<std::string>> kArgumentCases = {
    {"plain", "two words", ""},
    {"quote\"inside", "\"quoted\"", "back\\slash", "trailing\\", "trailing space\\ "},
    {"C:\\Program Files\\x\\", "a\\\\\"b", "tab\there", "中文 参数"},
};

TEST(CommandLine, CommandLineToArgvWGivesTheArgumentsBack) {
  for (const auto& args : kArgumentCases) {
    // The parser reads the program's name by a simpler rule than the arguments after it, so a path
    // with a space stands first to cover that case too.
    std::vector<std::string> argv = {"C:\\Program Files\\tool.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::wstring line = platform::windows::CommandLine(argv);
    int count = 0;
    LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) back.push_back(Narrow(parsed[i]));
    // The strings lie in the same block as the pointer array, so they are copied first and one
    // LocalFree releases everything.
    LocalFree(parsed);
    EXPECT_EQ(back, argv) << Narrow(line);
  }
}

TEST(PipedProcess, ToolGetsEachArgumentWholeAndItsLinesComeBackInOrder) {
  TempDir dir("piped run");
  const auto tool = dir.path() / "tool folder" / "tool.exe";
  std::filesystem::create_directories(tool.parent_path());
  std::filesystem::copy_file(kTool, tool);

  auto process = platform::CreatePipedProcess();
  ASSERT_TRUE(process.ok()) << process.message();
  // Relative to the working folder given, not to ours.
  ASSERT_TRUE((*process)->Start({"tool folder\\tool.exe", "--args", "two words", "q\"uote", "end\\"}, dir.path()).ok());
  auto errors = std::async(std::launch::async, [&] { return ReadAll((*process)->Errors()); });
  // The C runtime's text mode ends lines with CR LF, as real tools do.
  EXPECT_EQ(ReadAll((*process)->Output()), "[two words]\r\n[q\"uote]\r\n[end\\]\r\n");
  EXPECT_EQ(errors.get(), "");
  (*process)->Wait();

  auto lines = platform::CreatePipedProcess();
  ASSERT_TRUE(lines.ok());
  ASSERT_TRUE((*lines)->Start({Utf8(tool)}, dir.path()).ok());
  std::string expected;
  for (int n = 1; n <= 50; ++n) expected += "tool line " + std::to_string(n) + "\r\n";
  EXPECT_EQ(ReadAll((*lines)->Output()), expected);
  EXPECT_EQ(ReadAll((*lines)->Errors()), "");
}

TEST(PipedProcess, MissingProgramFailsAndBothStreamsEnd) {
  TempDir dir("piped missing");
  auto process = platform::CreatePipedProcess();
  ASSERT_TRUE(process.ok());
  EXPECT_FALSE((*process)->Start({"arduino\\arduino-builder.exe", "-compile"}, dir.path()).ok());
  EXPECT_EQ(ReadAll((*process)->Output()), "");
  EXPECT_EQ(ReadAll((*process)->Errors()), "");
  (*process)->Wait();
}

TEST(PipedProcess, ReadsEndWhenDrainedThoughTheToolIsStillRunning) {
  TempDir dir("piped drained");
  auto process = platform::CreatePipedProcess();
  ASSERT_TRUE(process.ok());
  ASSERT_TRUE((*process)->Start({Utf8(kTool), "--sleep"}, dir.path()).ok());
  auto output = std::async(std::launch::async, [&] { return ReadAll((*process)->Output()); });
  EXPECT_EQ(output.wait_for(300ms), std::future_status::timeout);
  (*process)->EndReadsWhenDrained();
  ASSERT_EQ(output.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(output.get(), "");
  // The job ends the tool with the process object; nothing waits for it.
  const auto start = std::chrono::steady_clock::now();
  process.value().reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(StartDetached, StartsByPathAndByBareNameAlongPathOnly) {
  TempDir dir("detached start");
  const auto folder = dir.path() / "Google Chrome";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(kChrome, folder / "chrome.exe");
  const auto launches = folder / "launches.txt";
  auto wait_launches = [&](std::size_t lines) {
    std::string text;
    for (int i = 0; i < 250; ++i) {
      std::ifstream in(launches, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(20ms);
    }
    return text;
  };

  ASSERT_TRUE(platform::StartDetached({Utf8(folder / "chrome.exe"), "https://www.mervox.com/contest"}, dir.path(), false).ok());
  EXPECT_EQ(wait_launches(1), "https://www.mervox.com/contest\n");

  // Not on PATH: the working folder is not searched.
  Status missing = platform::StartDetached({"chrome.exe", "x"}, folder, true);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "exec: \"chrome.exe\": executable file not found in %PATH%");

  const std::wstring old_path = _wgetenv(L"PATH");
  SetEnvironmentVariableW(L"PATH", (folder.wstring() + L";" + old_path).c_str());
  Status found = platform::StartDetached({"chrome.exe", "second"}, dir.path(), true);
  SetEnvironmentVariableW(L"PATH", old_path.c_str());
  ASSERT_TRUE(found.ok()) << found.message();
  EXPECT_EQ(wait_launches(2), "https://www.mervox.com/contest\nsecond\n");
}

TEST(ChromeCandidates, TheSignedInUsersOwnChromeComesAfterTheFixedPaths) {
  const auto candidates = platform::ChromeCandidates();
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[2], "C:\\Users\\Administrator\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe");
  // The fourth candidate depends on who runs the test, so it is built from that user's
  // environment, while the third is a fixed path.
  const std::wstring local = _wgetenv(L"LOCALAPPDATA");
  EXPECT_EQ(candidates[3], Narrow(local) + "\\Google\\Chrome\\Application\\chrome.exe");
}

// COM3 and COM40 are the two ends of one null-modem pair.
class ComPort : public ::testing::Test {
 protected:
  std::unique_ptr<platform::SerialPort> Open(const char* name) {
    auto port = platform::OpenSerialPort({}, name, 115200);
    EXPECT_TRUE(port.ok()) << port.message();
    return port.ok() ? std::move(port.value()) : nullptr;
  }
  // Reads what reached the board's end until a second passes in silence, so
  // that the pair is empty again for the next test.
  static void Drain(platform::SerialPort& board) {
    testing::PortReader reads(board);
    reads.DrainUntilQuiet(1s, 30s);
  }
  // Far more than the pair's buffers hold: a write of it to a board that
  // reads nothing stops moving.
  static const std::string& Flood() {
    static const std::string bytes(1 << 20, 'x');
    return bytes;
  }
};

TEST_F(ComPort, CarriesBytesBothWays) {
  auto service = Open("COM3");
  auto board = Open("COM40");
  ASSERT_TRUE(service && board);
  testing::PortReader service_reads(*service), board_reads(*board);
  ASSERT_TRUE(service->Write("abc\n").ok());
  EXPECT_EQ(board_reads.WaitFor(4, 5s), "abc\n");
  ASSERT_TRUE(board->Write("hello\r\n").ok());
  EXPECT_EQ(service_reads.WaitFor(7, 5s), "hello\r\n");
}

// The pump's side of a port: asynchronous reads on a strand of an I/O
// thread, one at a time, each outcome as a future.
class AsyncReader {
 public:
  explicit AsyncReader(platform::SerialPort& port) : port_(port), thread_([this] { io_.run(); }) {}
  // Closes the port, which ends a waiting read.
  ~AsyncReader() {
    port_.Close();
    work_.reset();
    thread_.join();
  }

  std::future<Result<std::string>> Start() {
    auto outcome = std::make_shared<std::promise<Result<std::string>>>();
    boost::asio::post(strand_, [this, outcome] {
      port_.AsyncRead(strand_, buffer_, sizeof buffer_, [this, outcome](Result<std::size_t> n) {
        EXPECT_TRUE(strand_.running_in_this_thread());
        outcome->set_value(n.ok() ? Result<std::string>(std::string(buffer_, n.value()))
                                  : Result<std::string>(n.status()));
      });
    });
    return outcome->get_future();
  }

 private:
  platform::SerialPort& port_;
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  const platform::ReadStrand strand_ = boost::asio::make_strand(boost::asio::any_io_executor(io_.get_executor()));
  char buffer_[64];
  std::thread thread_;  // last: runs once the rest is made
};

// The pump's reads: each waits through silence longer than the port's read
// time-out (it has none), completes on the strand with what the board sent,
// and Close ends a waiting one with kClosed. Writes go on meanwhile; theirs
// are not the reads' completions.
TEST_F(ComPort, AsyncReadsWaitThroughSilenceAndEndWithTheClose) {
  auto service = Open("COM3");
  auto board = Open("COM40");
  ASSERT_TRUE(service && board);
  testing::PortReader board_reads(*board);
  {
    AsyncReader reader(*service);
    auto first = reader.Start();
    EXPECT_EQ(first.wait_for(1500ms), std::future_status::timeout) << "the read ended in silence";
    ASSERT_TRUE(service->Write("to the board\n").ok());
    EXPECT_EQ(board_reads.WaitFor(13, 5s), "to the board\n");
    EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout) << "the write ended the read";
    ASSERT_TRUE(board->Write("hello\n").ok());
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    Result<std::string> got = first.get();
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got.value(), "hello\n");

    // A burst is one read.
    ASSERT_TRUE(board->Write("a\nb\nc").ok());
    auto burst = reader.Start();
    ASSERT_EQ(burst.wait_for(5s), std::future_status::ready);
    got = burst.get();
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got.value(), "a\nb\nc");

    auto second = reader.Start();
    std::this_thread::sleep_for(200ms);
    service->Close();
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready) << "the close did not end the read";
    EXPECT_TRUE(second.get().Is(ErrorCode::kClosed));
    EXPECT_TRUE(reader.Start().get().Is(ErrorCode::kClosed));
  }
  service.reset();
}

// Runs a Linux command from the Windows program (Wine starts it natively)
// and waits for it; whether it started. (Wine does not pass its exit code on.)
bool RunUnixCommand(const std::wstring& command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = L"/bin/sh -c \"" + command + L"\"";
  if (!::CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  ::WaitForSingleObject(process.hProcess, 10000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

// A board pulled out while the pump waits: the read ends as a lost device,
// not as a close, and so does the next; the port then closes as usual.
TEST_F(ComPort, PulledOutBoardEndsTheWaitingReadAsLost) {
  testing::Watchdog bound(60s, "the read of a pulled-out board");
  auto service = Open("COM3");
  ASSERT_TRUE(service);
  {
    AsyncReader reader(*service);
    auto waiting = reader.Start();
    std::this_thread::sleep_for(300ms);
    // The pair's joiner pulls COM3's end out (tests/windows/pty_pair.py).
    ASSERT_TRUE(RunUnixCommand(L"kill -USR1 $MERVOX_PTY_PAIR_PID"));
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the read never heard of the pulled board";
    Result<std::string> got = waiting.get();
    EXPECT_TRUE(got.Is(ErrorCode::kDeviceLost)) << (got.ok() ? "read " + got.value() : got.message());
    service->Close();
  }
  service.reset();
  // Plugged in again: the pair carries bytes.
  std::this_thread::sleep_for(300ms);
  auto again = Open("COM3");
  auto board = Open("COM40");
  ASSERT_TRUE(again && board);
  testing::PortReader reads(*again);
  ASSERT_TRUE(board->Write("back\n").ok());
  EXPECT_EQ(reads.WaitFor(5, 5s), "back\n");
}

// What waits is read at once, and a byte that comes while the read waits ends
// the wait: the reads' interval time-out holds under Wine, which would
// otherwise keep a read until its buffer is full.
TEST_F(ComPort, ReadsGiveWhatWaitsAndWhatComesWhileTheyWait) {
  auto service = Open("COM3");
  auto board = Open("COM40");
  ASSERT_TRUE(service && board);
  ASSERT_TRUE(board->Write("waiting").ok());
  std::this_thread::sleep_for(200ms);
  testing::PortReader reads(*service);
  EXPECT_EQ(reads.WaitFor(7, 5s), "waiting");

  auto late = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    return board->Write("x").ok();
  });
  EXPECT_EQ(reads.WaitFor(1, 5s), "x");
  EXPECT_TRUE(late.get());
}

TEST_F(ComPort, CloseEndsAWaitingReadAndWritesFailAfterwards) {
  auto service = Open("COM3");
  ASSERT_TRUE(service);
  testing::PortReader reads(*service);
  std::this_thread::sleep_for(200ms);
  service->Close();
  const Status ended = reads.WaitForEnd(3s);
  EXPECT_TRUE(ended.Is(ErrorCode::kClosed)) << ended.message();
  EXPECT_FALSE(service->Write("x").ok());
}

TEST_F(ComPort, HeldNameIsRefusedUntilClosedAndBadNamesAreRefused) {
  auto service = Open("COM3");
  ASSERT_TRUE(service);
  auto again = platform::OpenSerialPort({}, "com3", 9600);
  EXPECT_FALSE(again.ok());
  service->Close();
  auto reopened = platform::OpenSerialPort({}, "COM3", 9600);
  EXPECT_TRUE(reopened.ok()) << reopened.message();

  for (const char* name : {"", ".", "..", "\\\\.\\COM40", "C:", "COM40/x", "..\\COM40", "COM9", "NUL"}) {
    auto port = platform::OpenSerialPort({}, name, 9600);
    EXPECT_FALSE(port.ok()) << name;
  }
  auto zero = platform::OpenSerialPort({}, "COM40", 0);
  EXPECT_FALSE(zero.ok());
}

// A board that stopped reading: the pair's buffers fill and the write stops
// moving. It fails with the stall code, which the page hears as its failed
// write; once the board reads again, the pair carries bytes as before.
TEST_F(ComPort, WriteToABoardThatReadsNothingFailsWithTheStallCode) {
  testing::Watchdog bound(60s, "the write to a board that reads nothing");
  auto service = Open("COM3");
  auto board = Open("COM40");  // open, and not read until the write has failed
  ASSERT_TRUE(service && board);
  const auto start = std::chrono::steady_clock::now();
  auto writing = std::async(std::launch::async, [&] { return service->Write(Flood()); });
  ASSERT_EQ(writing.wait_for(30s), std::future_status::ready) << "the stalled write never failed";
  const Status written = writing.get();
  // The limit holds: not before it, and not a second limit after a piece
  // that the stall cut short (the pair's buffers fill in a moment).
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, platform::kSerialWriteStallLimit);
  EXPECT_LT(took, platform::kSerialWriteStallLimit + 2500ms)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  ASSERT_FALSE(written.ok()) << "the whole flood went through: the board's end took it all";
  EXPECT_TRUE(written.Is(ErrorCode::kTimedOut)) << ErrorCodeName(written.code()) << ": " << written.message();
  const auto report = serial::ReportFailure(serial::SerialOperation::kSend, written);
  EXPECT_EQ(report.reply, "write port failed");
  EXPECT_TRUE(report.console_line.starts_with("write port failed (timed out): ")) << report.console_line;

  testing::PortReader board_reads(*board);
  board_reads.DrainUntilQuiet(1s, 30s);
  ASSERT_TRUE(service->Write("after\n").ok());
  EXPECT_EQ(board_reads.WaitFor(6, 5s), "after\n");
}

TEST_F(ComPort, CloseEndsAWaitingWrite) {
  testing::Watchdog bound(60s, "the write that a close should end");
  auto service = Open("COM3");
  auto board = Open("COM40");  // open, and not read until the close
  ASSERT_TRUE(service && board);
  auto writing = std::async(std::launch::async, [&] { return service->Write(Flood()); });
  // Still unfinished after a second means the buffers are full and the write waits. The get() in
  // the message runs only if this check fails, when the result is already there.
  ASSERT_EQ(writing.wait_for(1s), std::future_status::timeout) << "the write did not wait: " << writing.get().message();
  service->Close();
  ASSERT_EQ(writing.wait_for(10s), std::future_status::ready) << "the close did not end the waiting write";
  // The code tells the close from the stall limit.
  const Status written = writing.get();
  EXPECT_TRUE(written.Is(ErrorCode::kClosed)) << ErrorCodeName(written.code()) << ": " << written.message();
  Drain(*board);
}

TEST(TrayMenu, HoldsTheDiagnosticsEntryThenTheExitEntry) {
  HMENU menu = platform::windows::BuildTrayMenu({.diagnostics_entry = "诊断信息", .exit_entry = "关闭Mervox"});
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  const std::pair<const char*, UINT> entries[] = {{"诊断信息", platform::windows::kDiagnosticsCommand},
                                                  {"关闭Mervox", platform::windows::kExitCommand}};
  for (int i = 0; i < 2; ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
    EXPECT_EQ(Narrow(text), entries[i].first);
    EXPECT_EQ(GetMenuItemID(menu, i), entries[i].second);
    EXPECT_EQ(GetMenuState(menu, i, MF_BYPOSITION) & (MF_DISABLED | MF_GRAYED), 0u);
  }
  DestroyMenu(menu);
}

TEST(InstanceLock, ExactlyOneHolderUntilItLetsGo) {
  // The process id keeps the name apart from the real program's lock and from another run of this
  // test.
  const std::string name = "MervoxTest-" + std::to_string(GetCurrentProcessId());
  auto first = platform::TakeInstanceLock(name);
  ASSERT_TRUE(first.ok()) << first.message();
  // A mutex is its owning thread's: another start is another thread.
  auto elsewhere = [&name] {
    // The lock taken here is released when the lambda ends, on the thread that took it, so a
    // successful try leaves nothing held. get() waits for that, which keeps the tries one after
    // another.
    return std::async(std::launch::async, [&name] {
             auto lock = platform::TakeInstanceLock(name);
             return lock.ok() ? std::string("ok") : std::string(ErrorCodeName(lock.code()));
           })
        .get();
  };
  EXPECT_EQ(elsewhere(), "busy");
  // Let go on the same thread that took it, as a mutex requires.
  first->reset();
  EXPECT_EQ(elsewhere(), "ok");
}

TEST(InterfaceAddresses, AreIpv4WithoutLoopback) {
  auto addresses = platform::ListInterfaceAddresses();
  ASSERT_TRUE(addresses.ok()) << addresses.message();
  for (const auto& address : addresses.value()) {
    ASSERT_EQ(address.address.size(), 4u);
    // The bytes stand in written order, so the first one tells loopback (127.x.x.x) from the rest.
    // A machine without other interfaces gives an empty list, which passes.
    EXPECT_NE(address.address[0], 127);
    EXPECT_TRUE(address.has_mask);
  }
}

void SetString(HKEY root, const wchar_t* key_path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key_path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// The policies as the browsers read them: a machine list wins over the
// user's, a user's counts where the machine sets none, numbered values with
// gaps are all read, and Firefox's switch and domains.
TEST(BrowserPolicies, AreReadFromTheMachineElseTheUsersKeys) {
  const wchar_t* const chrome = L"SOFTWARE\\Policies\\Google\\Chrome\\LoopbackNetworkAllowedForUrls";
  const wchar_t* const edge = L"SOFTWARE\\Policies\\Microsoft\\Edge\\LocalNetworkAccessAllowedForUrls";
  const wchar_t* const firefox = L"SOFTWARE\\Policies\\Mozilla\\Firefox\\LocalNetworkAccess";
  SetString(HKEY_LOCAL_MACHINE, chrome, L"1", L"https://admin.example");
  SetString(HKEY_LOCAL_MACHINE, chrome, L"20190001", L"https://mervox.com:443");
  SetString(HKEY_CURRENT_USER, chrome, L"1", L"https://user.example");  // the machine's list wins
  SetString(HKEY_CURRENT_USER, edge, L"1", L"[*.]mervox.com");
  SetString(HKEY_LOCAL_MACHINE, (std::wstring(firefox) + L"\\SkipDomains").c_str(), L"1", L"mervox.com");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, firefox, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD off = 0;
  RegSetValueExW(key, L"Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  RegCloseKey(key);

  const std::vector<platform::BrowserPolicy> read = platform::ReadBrowserPolicies();
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Google");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Policies\\Google");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Policies\\Microsoft\\Edge");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Mozilla");

  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].browser, "Google Chrome");
  EXPECT_EQ(read[0].loopback_allowed, (std::vector<std::string>{"https://admin.example", "https://mervox.com:443"}));
  EXPECT_TRUE(read[0].local_network_allowed.empty());
  EXPECT_EQ(read[1].browser, "Microsoft Edge");
  EXPECT_EQ(read[1].local_network_allowed, std::vector<std::string>{"[*.]mervox.com"});
  EXPECT_EQ(read[2].browser, "Firefox");
  EXPECT_EQ(read[2].skip_domains, std::vector<std::string>{"mervox.com"});
  EXPECT_TRUE(read[2].checks_disabled);
}

// A key's string values read whole: data stored without its NUL ends where
// it was stored, also where it fills a read's buffer so that the registry has
// no room to add one; a value longer than the first buffer, and one with a
// long name, come whole; other types are left out; a missing key is told
// from an empty one.
TEST(RegistryValues, AreReadWholeAndOnlyStrings) {
  const std::wstring path = L"Software\\MervoxTest\\RegistryValues" + std::to_wstring(GetCurrentProcessId());
  RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto set = [key](const std::wstring& name, DWORD type, const void* data, std::size_t bytes) {
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(bytes)),
              ERROR_SUCCESS);
  };
  std::map<std::string, std::string> expected;
  // The registry adds the NUL itself when the character after the data is
  // one: a 'Y' there keeps it out. In name order, which Wine enumerates in,
  // and in the order made, which Windows does, before the long value.
  for (std::size_t length : {4, 255, 256, 257, 511, 512, 513}) {
    wchar_t name[16];
    swprintf(name, 16, L"u%04zu", length);
    const std::wstring data = std::wstring(length, L'c') + L"Y";
    set(name, REG_SZ, data.c_str(), length * sizeof(wchar_t));
    expected[Narrow(name)] = std::string(length, 'c');
  }
  std::wstring long_value;
  for (int i = 0; long_value.size() < 5000; ++i) long_value += L"串口" + std::to_wstring(i) + L";";
  set(L"v-long", REG_SZ, long_value.c_str(), (long_value.size() + 1) * sizeof(wchar_t));
  expected["v-long"] = Narrow(long_value);
  const std::wstring long_name(300, L'w');
  const std::wstring device = L"\\Device\\USBSER000";
  set(long_name, REG_SZ, device.c_str(), (device.size() + 1) * sizeof(wchar_t));
  expected[Narrow(long_name)] = Narrow(device);
  set(L"x-empty", REG_SZ, L"", sizeof(wchar_t));
  expected["x-empty"] = "";
  const DWORD number = 7;
  set(L"y-number", REG_DWORD, &number, sizeof number);
  const wchar_t expand[] = L"%TEMP%";
  set(L"z-expand", REG_EXPAND_SZ, expand, sizeof expand);
  RegCloseKey(key);
  const std::wstring empty_path = path + L"\\Empty";
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, empty_path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  const auto read = platform::windows::ReadStringValues(HKEY_CURRENT_USER, path.c_str());
  const auto empty = platform::windows::ReadStringValues(HKEY_CURRENT_USER, empty_path.c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\MervoxTest");
  const auto missing = platform::windows::ReadStringValues(HKEY_CURRENT_USER, path.c_str());

  ASSERT_TRUE(read.has_value());
  std::map<std::string, std::string> values;
  for (const auto& value : *read) values[value.name] = value.value;
  EXPECT_EQ(values, expected);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(missing.has_value());
}

}  // namespace
}  // namespace mervox
