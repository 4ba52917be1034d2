// The page's typical road, for real: a laid-out installation, the real
// arduino-builder, avrdude uploading to an emulated Uno, the serial port
// opened over HTTP and the sketch's output arriving on the code connection;
// and a micro:bit script flashed with the real uflash.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/client.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"
#include "toolchain/emulated_uno.h"
#include "toolchain/run_program.h"
#include "toolchain/tool_harness.h"
#include "toolchain_e2e/code_page.h"

namespace mervox::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

const char kHelloSketch[] =
    "void setup() { Serial.begin(9600); }\n"
    "void loop() {\n"
    "  Serial.println(\"hello\");\n"
    "  delay(400);\n"
    "}\n";

app::ServiceOptions InInstallation(const std::filesystem::path& workdir) {
  app::ServiceOptions options;
  options.workdir = workdir;
  return options;
}

class TypicalRoadTest : public ::testing::Test {
 protected:
  TypicalRoadTest() : workdir_(LayOutInstall(root_.path())), service_(InInstallation(workdir_)) {}

  TempDir root_{"mervox install"};
  const std::filesystem::path workdir_;
  ServiceHarness service_;
};

TEST_F(TypicalRoadTest, CompileUploadThenReadTheBoardOnTheCodeConnection) {
  EmulatedUno uno(workdir_ / "ports/COM3");
  ASSERT_TRUE(uno.ready());
  CodePage page(service_.port());
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(page.Send(R"({"cmd":"compile_flash","target":"uno","port":"COM3","baud":"115200","data":)" +
                        JsonString(kHelloSketch) + "}"));

  const std::vector<std::string> compile = page.Until("Compile Finished!\n");
  EXPECT_GT(compile.size(), 10u);
  EXPECT_THAT(compile, Contains(HasSubstr("Sketch uses")));
  const std::vector<std::string> upload = page.Until("Flash Finished!\n");
  EXPECT_THAT(upload, Contains(HasSubstr("bytes of flash verified"))) << ::testing::PrintToString(upload);
  EXPECT_THAT(service_.Output(), HasSubstr("Begin flashing HEX file\nFlash Finished!\n"));

  // The page opens the port at the sketch's speed; what the board prints
  // reaches the code connection in pieces that end at a line feed.
  ASSERT_EQ(PostForm(service_.port(), "/device/serial/open", R"({"port":"COM3","baud":"9600"})").body,
            "open port success");
  std::string printed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<std::string> piece = page.Next(std::chrono::milliseconds(200))) printed += *piece;
  }
  std::size_t hellos = 0;
  for (std::size_t at = printed.find("hello\r\n"); at != std::string::npos; at = printed.find("hello\r\n", at + 1))
    ++hellos;
  // About 7 at 400 ms; a board stuck in resets would print hundreds.
  EXPECT_GE(hellos, 3u) << printed;
  EXPECT_LE(hellos, 15u) << printed;
}

// A page reloaded during a compile, then compiling again: the replaced
// page's compile runs to its end and its final reply reaches the newer page;
// only then does the newer page's compile start, so neither run finds the
// other's sketch or an emptied build folder.
TEST_F(TypicalRoadTest, ACompileAfterAReloadMidCompileWaitsForTheOlderOne) {
  const std::string second_sketch =
      "void setup() { Serial.begin(9600); }\n"
      "void loop() { Serial.println(\"second\"); delay(100); }\n";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto older = std::make_unique<CodePage>(service_.port());
    ASSERT_TRUE(older->connected());
    ASSERT_TRUE(older->Send(R"({"cmd":"compile","data":)" + JsonString(kHelloSketch) + "}"));
    ASSERT_TRUE(older->Next().has_value());  // the builder runs
    CodePage newer(service_.port());         // the reload
    ASSERT_TRUE(newer.connected());
    ASSERT_TRUE(older->WaitClosed());
    older.reset();
    ASSERT_TRUE(newer.Send(R"({"cmd":"compile","data":)" + JsonString(second_sketch) + "}"));

    std::vector<std::vector<std::string>> runs(1);
    while (runs.size() <= 2) {
      std::optional<std::string> reply = newer.Next(std::chrono::seconds(120));
      ASSERT_TRUE(reply.has_value()) << ::testing::PrintToString(runs);
      runs.back().push_back(*reply);
      if (*reply == "Compile Finished!\n" || *reply == "Compile Failed!") runs.emplace_back();
    }
    EXPECT_EQ(runs[0].back(), "Compile Finished!\n") << "the replaced page's compile";
    EXPECT_EQ(runs[1].back(), "Compile Finished!\n") << "the newer page's compile";
    EXPECT_THAT(runs[1], Contains(HasSubstr("Sketch uses")));
    EXPECT_EQ(ReadFile(workdir_ / "arduino/project/project.ino"), second_sketch);
  }
}

TEST_F(TypicalRoadTest, CompileFlashForMicrobitWritesTheDrive) {
  // A drive path without spaces: uflash splits `mount` output at them.
  std::random_device random;
  const std::filesystem::path drive_base =
      std::filesystem::temp_directory_path() / ("mervox-drive-" + std::to_string(random()));
  const std::filesystem::path drive = drive_base / "MICROBIT";
  std::filesystem::create_directories(drive);
  const std::filesystem::path bin = root_.path() / "bin";
  WriteStandIn(bin / "mount", "echo '/dev/sdz1 on " + drive.string() + " type vfat (rw)'\n");
  std::filesystem::remove(root_.path() / "Python38/python");
  WriteStandIn(root_.path() / "Python38/python",
               "PATH='" + bin.string() + "':\"$PATH\" exec /usr/bin/python3 \"$@\"\n");

  CodePage page(service_.port());
  ASSERT_TRUE(page.connected());
  const std::string script = "from microbit import *\ndisplay.scroll('hi')\n";
  ASSERT_TRUE(page.Send(R"({"cmd":"compile_flash","target":"microbit","data":)" + JsonString(script) + "}"));
  const std::vector<std::string> replies = page.Until("Flash Finished!\n");
  EXPECT_THAT(replies, Contains(HasSubstr((drive / "micropython.hex").string())));
  EXPECT_TRUE(std::filesystem::exists(drive / "micropython.hex"));
  EXPECT_EQ(ReadFile(workdir_ / "firmware/mbpy.py"), script);
  std::error_code ignored;
  std::filesystem::remove_all(drive_base, ignored);
}

}  // namespace
}  // namespace mervox::testing
