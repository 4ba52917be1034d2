// The code connection through the service's WebSocket and HTTP interfaces,
// with stand-in tools in the service's working folder and pseudo-terminals
// as boards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/pty.h"
#include "support/client.h"
#include "support/service_fixture.h"
#include "toolchain/tool_harness.h"
#include "toolchain_e2e/code_page.h"

namespace mervox::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class CodeConnectionTest : public ::testing::Test {
 protected:
  const std::filesystem::path& workdir() const { return service_.dir(); }
  std::uint16_t port() const { return service_.port(); }

  // A pseudo-terminal board on ports/<name>.
  Pty& Board(const std::string& name = "COM3") {
    std::filesystem::create_directories(workdir() / "ports");
    std::filesystem::create_symlink(board_.slave_path(), workdir() / "ports" / name);
    return board_;
  }
  std::string OpenSerial(const std::string& name = "COM3") {
    return PostForm(port(), "/device/serial/open", R"({"port":")" + name + R"(","baud":"9600"})").body;
  }
  // Whether the service holds a serial port: a send succeeds only then.
  bool HoldsPort() { return PostForm(port(), "/device/serial/send", R"({"cmd":"probe"})").body == "write port success"; }
  bool WaitUntilNoPortHeld() {
    for (int i = 0; i < 500; ++i) {
      if (!HoldsPort()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ServiceHarness service_;
  Pty board_;
};

// A foreign page is refused and changes nothing; a request from an allowed
// page that is no WebSocket upgrade fails, with the console line, after the
// connected page was let go (and with it the serial port).
TEST_F(CodeConnectionTest, RefusedUpgrades) {
  Board();
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  ASSERT_EQ(OpenSerial(), "open port success");

  HttpReply foreign = HttpRequest(port(), "GET", "/ws/code",
                                  {{"Origin", "https://elsewhere.example"}, {"Connection", "Upgrade"},
                                   {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                                   {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  EXPECT_EQ(foreign.status, 403u);
  EXPECT_TRUE(HoldsPort());
  page.ExpectNothingBefore();

  HttpReply plain = HttpRequest(port(), "GET", "/ws/code", {{"Origin", "http://localhost:8000"}});
  EXPECT_EQ(plain.status, 400u);
  EXPECT_TRUE(service_.WaitForOutput("Cannot setup WebSocket connection: "));
  EXPECT_TRUE(page.WaitClosed());
  EXPECT_TRUE(WaitUntilNoPortHeld());
}

TEST_F(CodeConnectionTest, InvalidRecordsGetErrorRequest) {
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(service_.WaitForOutput("WSCode WebSocket connected.\n"));
  for (const std::string message :
       {"not json", "", "[]", R"({"cmd":"compile","baud":9600})", R"({"cmd":"compile"} {})", "\"compile\""}) {
    SCOPED_TRACE(message);
    ASSERT_TRUE(page.Send(message));
    EXPECT_EQ(page.Next(), "error request");
    EXPECT_TRUE(service_.WaitForOutput("WsCode: " + message + "\n"));
  }
  EXPECT_THAT(service_.Output(), HasSubstr("json Unmarshl failed: "));
}

TEST_F(CodeConnectionTest, UnknownOrWrongCaseCommandsDoNothing) {
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  for (const std::string message : {R"({"cmd":"Compile"})", R"({"cmd":"COMPILE_FLASH","target":"uno"})",
                                    R"({"cmd":"flash "})", R"({"cmd":""})", R"({"target":"uno"})", "null", "{}"}) {
    ASSERT_TRUE(page.Send(message));
  }
  page.ExpectNothingBefore();
}

TEST_F(CodeConnectionTest, KeysMatchWithoutRegardToCase) {
  // No toolchain folder: the compile answers at once.
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  for (const std::string message : {R"({"CMD":"compile","DATA":"x"})", R"({"Cmd":"compile"})"}) {
    ASSERT_TRUE(page.Send(message));
    EXPECT_EQ(page.Next(), "ERROR: arduino not found!");
  }
}

TEST_F(CodeConnectionTest, CompileFlashWithoutToolchainAnswersTwice) {
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(page.Send(R"({"cmd":"compile_flash","target":"uno","port":"COM3","baud":"115200","data":"x"})"));
  EXPECT_EQ(page.Next(), "ERROR: arduino not found!");
  EXPECT_EQ(page.Next(), "ERROR: arduino not found!");
  page.ExpectNothingBefore();
  EXPECT_THAT(service_.Output(), HasSubstr("arduino not found: "));
  EXPECT_THAT(service_.Output(), HasSubstr("Begin flashing HEX file\n"));
}

TEST_F(CodeConnectionTest, FailedCompileThenUploadFindsNoHex) {
  WriteStandIn(workdir() / "arduino/arduino-builder", "echo 'project.ino:1:1: error: expected'\nexit 1\n");
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(page.Send(R"({"cmd":"compile_flash","target":"uno","port":"COM3","baud":"115200","data":"x"})"));
  EXPECT_THAT(page.Until("ERROR: hex file not found!"),
              ElementsAre("project.ino:1:1: error: expected", "Compile Failed!", "ERROR: hex file not found!"));
  ASSERT_TRUE(page.Send(R"({"cmd":"flash","port":"COM3","baud":"115200"})"));
  EXPECT_EQ(page.Next(), "ERROR: hex file not found!");
}

// Commands run one at a time: a message sent while a compile runs waits for
// the compile's final reply.
TEST_F(CodeConnectionTest, MessageDuringCompileIsHandledAfterItsFinalReply) {
  WriteStandIn(workdir() / "arduino/arduino-builder",
               "echo started\n"
               "while [ ! -e release ]; do sleep 0.02; done\n"
               "echo built\n"
               "touch \"${16}/project.ino.hex\"\n");
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(page.Send(R"({"cmd":"compile","data":"void setup(){}"})"));
  EXPECT_EQ(page.Next(), "started");
  ASSERT_TRUE(page.Send("not a record"));
  ASSERT_TRUE(page.Send(R"({"cmd":"compile"})"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  WriteFile(workdir() / "release", "");
  EXPECT_EQ(page.Next(), "built");
  EXPECT_EQ(page.Next(), "Compile Finished!\n");
  EXPECT_EQ(page.Next(), "error request");
  EXPECT_EQ(page.Next(), "started");
  EXPECT_EQ(page.Next(), "built");
  EXPECT_EQ(page.Next(), "Compile Finished!\n");
}

// Stopping the service ends a running tool (and what it started) at once, so
// that the service exits promptly and leaves no tool holding a board's port.
TEST_F(CodeConnectionTest, StoppingTheServiceEndsARunningTool) {
  WriteStandIn(workdir() / "arduino/arduino-builder",
               "sleep 1000 &\necho $!\necho $$\nwhile :; do sleep 1; done\n");
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(page.Send(R"({"cmd":"compile","data":"void setup(){}"})"));
  std::vector<std::string> pids;
  for (int i = 0; i < 2; ++i) pids.push_back(page.Next().value_or(""));
  const auto start = std::chrono::steady_clock::now();
  service_.service().Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  for (const std::string& pid : pids) {
    ASSERT_FALSE(pid.empty());
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      std::ifstream stat("/proc/" + pid + "/stat");
      std::string line;
      gone = !std::getline(stat, line) || line.find(") Z") != std::string::npos;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << pid;
  }
}

TEST_F(CodeConnectionTest, UploadsClosePortAndRelayTheUploader) {
  struct Case {
    std::string message;
    std::string hex_element;
    std::string console;
  };
  WriteStandIn(workdir() / "arduino/hardware/tools/avr/bin/avrdude", kPrintArguments);
  WriteFile(workdir() / "arduino/project/build/project.ino.hex", ":00000001FF\n");
  WriteFile(workdir() / "firmware/firmware.hex", ":00000001FF\n");
  Board();
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  for (const Case& c : {Case{R"({"cmd":"flash","port":"COM3","baud":"115200"})",
                             "<-Uflash:w:arduino/project/build/project.ino.hex:i>", ""},
                        Case{R"({"cmd":"flash_firmware","port":"COM3","baud":"115200"})",
                             "<-Uflash:w:firmware/firmware.hex:i>", "install hex\n"}}) {
    SCOPED_TRACE(c.message);
    ASSERT_EQ(OpenSerial(), "open port success");
    ASSERT_TRUE(page.Send(c.message));
    const std::vector<std::string> replies = page.Until("Flash Finished!\n");
    EXPECT_THAT(replies, ::testing::Contains("<-Pports/COM3>"));
    EXPECT_THAT(replies, ::testing::Contains(c.hex_element));
    EXPECT_FALSE(HoldsPort());
    EXPECT_THAT(service_.Output(), HasSubstr(c.console + "Begin flashing HEX file\n"));
  }
}

TEST_F(CodeConnectionTest, CompileFlashForOtherTargetOnlyClosesThePort) {
  Board();
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  ASSERT_EQ(OpenSerial(), "open port success");
  ASSERT_TRUE(HoldsPort());
  ASSERT_TRUE(page.Send(R"({"cmd":"compile_flash","target":"esp32","data":"x"})"));
  page.ExpectNothingBefore();
  EXPECT_FALSE(HoldsPort());
}

TEST_F(CodeConnectionTest, EndOfCodeConnectionClosesThePort) {
  Board();
  {
    CodePage page(port());
    ASSERT_TRUE(page.connected());
    ASSERT_EQ(OpenSerial(), "open port success");
    page.Close();
  }
  EXPECT_TRUE(WaitUntilNoPortHeld());

  // A newer page replacing the code connection closes it too.
  CodePage first(port());
  ASSERT_TRUE(first.connected());
  ASSERT_EQ(OpenSerial(), "open port success");
  CodePage second(port());
  ASSERT_TRUE(second.connected());
  EXPECT_TRUE(first.WaitClosed());
  EXPECT_TRUE(WaitUntilNoPortHeld());
  second.ExpectNothingBefore();
}

// Each line is written at once: 100 lines reach a board that prints nothing
// (no read of the service's ever returns early) long before the one-line-a-
// second pace of a pump that wrote between reads.
TEST_F(CodeConnectionTest, SendDataLinesReachASilentBoardAtOnceInOrder) {
  Pty& board = Board();
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  ASSERT_EQ(OpenSerial(), "open port success");
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    const std::string line = "M" + std::to_string(i) + " %s \"q\"";
    expected += line + "\n";
    ASSERT_TRUE(page.Send(R"({"cmd":"send-data","data":)" + JsonString(line) + "}"));
  }
  // Generous: the old pace took 100 s.
  const std::string received = board.Receive(expected.size(), std::chrono::seconds(5));
  EXPECT_EQ(received, expected) << "not every line arrived within 5 s";
  page.ExpectNothingBefore();
}

// With no port open a line has nowhere to go: it is dropped with a console
// line naming the cause, and never reaches a port opened later.
TEST_F(CodeConnectionTest, SendDataWithNoPortOpenIsDropped) {
  Pty& board = Board();
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(page.Send(R"({"cmd":"send-data","data":"L)" + std::to_string(i) + R"("})"));
  }
  page.ExpectNothingBefore();
  EXPECT_THAT(service_.Output(), HasSubstr("send-data failed (not found): no port open\n"));

  ASSERT_EQ(OpenSerial(), "open port success");
  ASSERT_TRUE(page.Send(R"({"cmd":"send-data","data":"now"})"));
  EXPECT_EQ(board.Receive(4), "now\n");
  EXPECT_EQ(board.Drain(std::chrono::milliseconds(300)), "");
}

TEST_F(CodeConnectionTest, HelperProgramsStartDetached) {
  struct Case {
    std::string cmd, program, console;
  };
  CodePage page(port());
  ASSERT_TRUE(page.connected());
  for (const Case& c : {Case{"install-driver", "drivers/install.sh", "install driver\n"},
                        Case{"open-com-tool", "tools/com", "open com tool\n"}}) {
    SCOPED_TRACE(c.cmd);
    // Missing: a console line only.
    ASSERT_TRUE(page.Send(R"({"cmd":")" + c.cmd + R"("})"));
    EXPECT_TRUE(service_.WaitForOutput(c.console));
    EXPECT_TRUE(service_.WaitForOutput(c.console.substr(0, c.console.size() - 1) + " failed: "));

    WriteStandIn(workdir() / c.program, "pwd > started; echo \"$#\" >> started\n");
    ASSERT_TRUE(page.Send(R"({"cmd":")" + c.cmd + R"(","data":"ignored"})"));
    page.ExpectNothingBefore();
    const std::filesystem::path started = workdir() / "started";
    for (int i = 0; i < 500 && ReadFile(started).find('\n', ReadFile(started).find('\n') + 1) == std::string::npos;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(started), std::filesystem::canonical(workdir()).string() + "\n0\n");
    std::filesystem::remove(started);
  }
}

}  // namespace
}  // namespace mervox::testing
