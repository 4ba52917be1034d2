// Compile, Flash and FlashPython with the real Debian toolchains in a laid-out
// installation folder: arduino-builder, avrdude uploading to an emulated Uno
// on a pseudo-terminal, and uflash writing to a stand-in micro:bit drive.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "support/port_reader.h"
#include "support/temp_dir.h"
#include "toolchain/arduino.h"
#include "toolchain/emulated_uno.h"
#include "toolchain/failure_hints.h"
#include "toolchain/flash.h"
#include "toolchain/run_program.h"
#include "toolchain/tool_harness.h"

namespace mervox::toolchain {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::TempDir;

const char kHelloSketch[] =
    "void setup() { Serial.begin(9600); }\n"
    "void loop() {\n"
    "  Serial.println(\"hello\");\n"
    "  delay(400);\n"
    "}\n";

bool AnyHas(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class RealToolchainTest : public ::testing::Test {
 protected:
  RealToolchainTest() : workdir_(testing::LayOutInstall(root_.path())), page_(workdir_) {}

  TempDir root_{"mervox install"};
  const std::filesystem::path workdir_;
  testing::ToolRecorder page_;
};

// Laying out again changes nothing that works, and keeps port links that
// lead elsewhere than USB serial devices (an emulated board's, say).
TEST_F(RealToolchainTest, LayoutCanBeRepeated) {
  std::filesystem::create_symlink("/dev/null", workdir_ / "ports/COM7");
  EXPECT_EQ(testing::LayOutInstall(root_.path()), workdir_);
  EXPECT_EQ(std::filesystem::read_symlink(workdir_ / "ports/COM7"), "/dev/null");
  EXPECT_EQ(testing::ReadFile(workdir_ / "arduino/hardware/arduino/avr/platform.local.txt"),
            "compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__\n");
  for (const char* path : {"arduino/arduino-builder", "arduino/hardware/platform.txt",
                           "arduino/hardware/arduino/avr/boards.txt", "arduino/hardware/tools/avr/bin/avrdude",
                           "arduino/hardware/tools/avr/etc/avrdude.conf", "firmware/mbpy.hex", "../Python38/python",
                           "../Python38/Lib/uflash.py", "drivers/install.sh", "tools/com"}) {
    EXPECT_TRUE(std::filesystem::exists(workdir_ / path)) << path;
  }
  for (const char* folder : {"arduino/tools-builder", "arduino/packages", "arduino/libraries"}) {
    EXPECT_TRUE(std::filesystem::is_directory(workdir_ / folder)) << folder;
  }
}

TEST_F(RealToolchainTest, CompilesSketchAndReportsBuilderLines) {
  Compile(page_.ctx(), kHelloSketch);
  const std::vector<std::string> replies = page_.replies();
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back(), "Compile Finished!\n");
  EXPECT_GT(replies.size(), 10u);
  EXPECT_TRUE(AnyHas(replies, "Sketch uses"));
  EXPECT_TRUE(std::filesystem::exists(workdir_ / "arduino/project/build/project.ino.hex"));
  EXPECT_FALSE(std::filesystem::is_empty(workdir_ / "arduino/project/build-cache"));
}

TEST_F(RealToolchainTest, SyntaxErrorGivesCompilerLinesThenFailed) {
  Compile(page_.ctx(), "void setup() { int x = ; }\nvoid loop() {}\n");
  const std::vector<std::string> replies = page_.replies();
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(replies.back(), "Compile Failed!");
  EXPECT_TRUE(AnyHas(replies, "error"));
}

// Reads what the board prints for `window`.
std::string ReadBoard(const std::filesystem::path& workdir, std::chrono::milliseconds window) {
  auto port = platform::OpenSerialPort(workdir, "COM3", 9600);
  EXPECT_TRUE(port.ok()) << port.message();
  if (!port.ok()) return "";
  testing::PortReader reader(**port);
  return reader.CollectFor(window);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(RealToolchainTest, UploadsToEmulatedUnoWhichThenRunsTheSketch) {
  testing::EmulatedUno uno(workdir_ / "ports/COM3");
  ASSERT_TRUE(uno.ready());
  Compile(page_.ctx(), kHelloSketch);
  ASSERT_EQ(page_.replies().back(), "Compile Finished!\n");

  page_.Clear();
  Flash(page_.ctx(), {.hex_name = "project.ino.hex", .port = "COM3", .baud = "115200"});
  const std::vector<std::string> replies = page_.replies();
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back(), "Flash Finished!\n");
  EXPECT_THAT(page_.events().front(), "close-port");
  EXPECT_TRUE(AnyHas(replies, "ports/COM3")) << ::testing::PrintToString(replies);
  EXPECT_TRUE(AnyHas(replies, "bytes of flash verified")) << ::testing::PrintToString(replies);
  EXPECT_FALSE(AnyHas(replies, "失败：")) << "no failure named after a success";

  // Opening the port resets the board: the bootloader waits a moment, then
  // the sketch prints every 400 ms. A board stuck in a reset loop would print
  // hundreds of lines in this window.
  const std::string printed = ReadBoard(workdir_, std::chrono::seconds(3));
  const std::size_t hellos = Count(printed, "hello\r\n");
  EXPECT_GE(hellos, 2u) << printed;
  EXPECT_LE(hellos, 12u) << printed;
}

TEST_F(RealToolchainTest, UploadToPortWithoutBoardEndsWithFinished) {
  Compile(page_.ctx(), kHelloSketch);
  page_.Clear();
  Flash(page_.ctx(), {.hex_name = "project.ino.hex", .port = "COM9", .baud = "115200"});
  const std::vector<std::string> replies = page_.replies();
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(replies.back(), "Flash Finished!\n");
  EXPECT_TRUE(AnyHas(replies, "COM9"));
  // avrdude's own lines, then the cause in one line.
  EXPECT_TRUE(AnyHas(replies, "cannot open port ports/COM9: No such file or directory"));
  EXPECT_EQ(replies[replies.size() - 2], HintFor(FailureCause::kPortMissing));
}

// A folder named like a micro:bit drive, in a path without spaces: uflash
// reads mount points from `mount` output split at spaces.
class MicrobitDrive {
 public:
  MicrobitDrive() {
    std::random_device random;
    do {
      base_ = std::filesystem::temp_directory_path() / ("mervox-drive-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(base_));
    std::filesystem::create_directory(path());
  }
  ~MicrobitDrive() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  std::filesystem::path path() const { return base_ / "MICROBIT"; }

 private:
  std::filesystem::path base_;
};

TEST_F(RealToolchainTest, FlashPythonWritesTheScriptOntoTheMicrobitDrive) {
  MicrobitDrive drive;
  // uflash finds the drive by running `mount`: a stand-in comes first on the
  // PATH of the Python that the installation runs.
  const std::filesystem::path bin = root_.path() / "bin";
  testing::WriteStandIn(bin / "mount", "echo '/dev/sdz1 on " + drive.path().string() +
                                           " type vfat (rw,nosuid,nodev)'\n"
                                           "echo 'proc on /proc type proc (rw)'\n");
  const std::filesystem::path python = root_.path() / "Python38/python";
  std::filesystem::remove(python);
  testing::WriteStandIn(python, "PATH='" + bin.string() + "':\"$PATH\" exec /usr/bin/python3 \"$@\"\n");

  const std::string script = "from microbit import *\ndisplay.scroll('hello')\n";
  FlashPython(page_.ctx(), script);
  const std::vector<std::string> replies = page_.replies();
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back(), "Flash Finished!\n");
  const std::filesystem::path image = drive.path() / "micropython.hex";
  EXPECT_THAT(replies, Contains(HasSubstr(image.string())));
  ASSERT_TRUE(std::filesystem::exists(image));

  const std::string extracted = testing::RunProgram(
      {"/usr/bin/python3", "-c",
       "import sys; sys.path.insert(0, sys.argv[1]); import uflash; "
       "sys.stdout.write(uflash.extract_script(open(sys.argv[2]).read()))",
       (root_.path() / "Python38/Lib").string(), image.string()},
      workdir_);
  EXPECT_EQ(extracted, script);
}

}  // namespace
}  // namespace mervox::toolchain
