// Compile, Flash and FlashPython with stand-in tools that print the
// arguments they get, in a working folder whose path holds a space.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "toolchain/arduino.h"
#include "toolchain/failure_hints.h"
#include "toolchain/flash.h"
#include "toolchain/tool_harness.h"

namespace mervox::toolchain {
namespace {

using namespace std::string_literals;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteStandIn;

std::string Hint(FailureCause cause) { return std::string(HintFor(cause)); }

std::vector<std::string> Bracketed(const std::vector<std::string>& args) {
  std::vector<std::string> lines;
  for (const std::string& a : args) lines.push_back("<" + a + ">");
  return lines;
}

// Standard error's lines have no fixed place among standard output's: takes
// `line` out wherever it is, expecting it once.
std::vector<std::string> Without(std::vector<std::string> lines, const std::string& line) {
  auto at = std::find(lines.begin(), lines.end(), line);
  EXPECT_NE(at, lines.end()) << line;
  if (at != lines.end()) lines.erase(at);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  return lines;
}

class OperationsTest : public ::testing::Test {
 protected:
  OperationsTest() : workdir_(dir_.path() / "Mervox Service"), page_(workdir_) {
    std::filesystem::create_directories(workdir_ / "arduino");
  }

  std::filesystem::path Path(const std::string& relative) const { return workdir_ / relative; }

  TempDir dir_{"mervox operations"};
  const std::filesystem::path workdir_;
  testing::ToolRecorder page_;
};

// ---- Compile

const char kBuilder[] = "arduino/arduino-builder";
const char kHex[] = "arduino/project/build/project.ino.hex";
const char kPython[] = "../Python38/python";
const char kUploader[] = "arduino/hardware/tools/avr/bin/avrdude";

std::vector<std::string> CompileArgs(const std::string& w) {
  return {"-compile",
          "-logger=machine",
          "-hardware",
          "arduino/hardware",
          "-tools",
          "arduino/tools-builder",
          "-tools",
          "arduino/hardware/tools/avr",
          "-tools",
          "arduino/packages",
          "-built-in-libraries",
          "arduino/libraries",
          "-fqbn=arduino:avr:uno",
          "-ide-version=10802",
          "-build-path",
          w + "/arduino/project/build",
          "-warnings=none",
          "-build-cache",
          w + "/arduino/project/build-cache",
          "-prefs=build.warn_data_percentage=75",
          "-prefs=runtime.tools.arduinoOTA.path=arduino/hardware/tools/avr",
          "-prefs=runtime.tools.avrdude.path=arduino/hardware/tools/avr",
          "-prefs=runtime.tools.avr-gcc.path=arduino/hardware/tools/avr",
          "-verbose",
          "arduino/project/project.ino"};
}

TEST_F(OperationsTest, CompileRunsTheBuilderWithItsArgumentsAndRelaysEveryLine) {
  // Like the real builder: output on both streams, the HEX file in the
  // folder named by -build-path.
  WriteStandIn(Path(kBuilder), std::string(testing::kPrintArguments) +
                                   "echo 'to stderr' >&2\n"
                                   "touch \"${16}/project.ino.hex\"\n");
  Compile(page_.ctx(), "void setup() {}\nvoid loop() {}\n");

  std::vector<std::string> expected = Bracketed(CompileArgs(workdir_.string()));
  expected.push_back("Compile Finished!\n");
  EXPECT_THAT(Without(page_.replies(), "to stderr"), ElementsAreArray(expected));
  EXPECT_EQ(page_.console(), "");
}

TEST_F(OperationsTest, CompileWritesTheSketchByteForByte) {
  WriteStandIn(Path(kBuilder), "exit 0\n");
  const std::string source = "// caf\xc3\xa9\r\nvoid setup() {}\n\x00tail\r\n"s;
  Compile(page_.ctx(), source);
  EXPECT_EQ(ReadFile(Path("arduino/project/project.ino")), source);

  // An empty source cuts the sketch file to nothing and still runs the builder.
  WriteStandIn(Path(kBuilder), "echo ran\n");
  page_.Clear();
  Compile(page_.ctx(), "");
  EXPECT_TRUE(std::filesystem::exists(Path("arduino/project/project.ino")));
  EXPECT_EQ(ReadFile(Path("arduino/project/project.ino")), "");
  EXPECT_THAT(page_.replies(), ElementsAre("ran", "Compile Failed!"));
}

TEST_F(OperationsTest, CompileJudgesOnlyTheHexFileOfThisRun) {
  struct Case {
    std::string name;
    std::string builder;
    std::vector<std::string> replies;
  };
  const std::vector<Case> cases = {
      {"hex made, failure status", "touch \"${16}/project.ino.hex\"\nexit 1\n", {"Compile Finished!\n"}},
      {"no hex, success status", "echo 'sketch.ino:1: error'\nexit 0\n", {"sketch.ino:1: error", "Compile Failed!"}},
      {"no builder at all", "", {Hint(FailureCause::kBuilderNotStarted), "Compile Failed!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path(kBuilder));
    if (!c.builder.empty()) WriteStandIn(Path(kBuilder), c.builder);
    // What an earlier compile left must not count.
    WriteFile(Path(kHex), "stale");
    WriteFile(Path("arduino/project/build/old.o"), "stale");
    page_.Clear();
    Compile(page_.ctx(), "x");
    EXPECT_THAT(page_.replies(), ElementsAreArray(c.replies));
    EXPECT_FALSE(std::filesystem::exists(Path("arduino/project/build/old.o")));
  }
}

// What an earlier compile left in a build folder that cannot be emptied never
// counts as this compile's: the builder does not run, the compile fails and
// the console says why. Not root: the folder is made read-only. Root ignores
// that, so the stale HEX file is made immutable instead.
TEST_F(OperationsTest, AStaleHexThatCannotBeDeletedFailsTheCompile) {
  WriteStandIn(Path(kBuilder), "echo ran\n");  // makes no HEX file and succeeds
  WriteFile(Path(kHex), "stale");
  const std::filesystem::path build = Path("arduino/project/build");
  const bool root = ::geteuid() == 0;
  struct Undeletable {
    std::filesystem::path hex, build;
    bool root;
    bool SetImmutable(bool on) const {
      const int fd = ::open(hex.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      int flags = 0;
      bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      ::close(fd);
      return done;
    }
    bool Make() const { return root ? SetImmutable(true) : ::chmod(build.c_str(), 0555) == 0; }
    // Left removable for the folder's clean-up, whatever the test found.
    ~Undeletable() { root ? (void)SetImmutable(false) : (void)::chmod(build.c_str(), 0755); }
  } undeletable{Path(kHex), build, root};
  if (!undeletable.Make()) {
    GTEST_SKIP() << "cannot make a file undeletable here (root, and the file system takes no immutable flag)";
  }

  Compile(page_.ctx(), "x");
  EXPECT_THAT(page_.replies(), ElementsAre("Compile Failed!"));
  const std::string console = page_.console();
  EXPECT_THAT(console, ::testing::StartsWith("empty build folder failed: cannot remove " + build.string()));
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
  EXPECT_EQ(ReadFile(Path(kHex)), "stale");  // still there, and it did not count

  // Nor does a later "flash" upload it.
  WriteStandIn(Path(kUploader), "echo uploaded\n");
  page_.Clear();
  Flash(page_.ctx(), {.hex_name = "project.ino.hex", .port = "COM3", .baud = "115200"});
  EXPECT_THAT(page_.events(), ElementsAre("reply:ERROR: hex file not found!"));
}

// A builder that never ends is ended at the time limit, and the compile has
// failed even if it had left a HEX file.
TEST_F(OperationsTest, CompileOverItsTimeLimitFails) {
  ToolRuns runs(ToolLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300), 0});
  page_.ctx().runs = &runs;
  WriteStandIn(Path(kBuilder), "touch \"${16}/project.ino.hex\"\necho building\nwhile :; do sleep 1; done\n");
  Compile(page_.ctx(), "void setup() {}\n");
  EXPECT_THAT(page_.replies(), ElementsAre("building", Hint(FailureCause::kTimeLimit), "Compile Failed!"));
  EXPECT_EQ(page_.console(), "tool ended at its time limit\n");
  // What it left is never uploaded.
  EXPECT_FALSE(std::filesystem::exists(Path(kHex)));
  WriteStandIn(Path(kUploader), "echo uploaded\n");
  page_.Clear();
  Flash(page_.ctx(), {.hex_name = "project.ino.hex", .port = "COM3", .baud = "115200"});
  EXPECT_THAT(page_.events(), ElementsAre("reply:ERROR: hex file not found!"));
}

// "flash" takes the HEX file of the last compile only when that compile
// built it; before this service's first compile, the one on disk.
TEST_F(OperationsTest, FlashTakesOnlyTheHexOfTheLastCompileThatBuiltIt) {
  WriteStandIn(Path(kUploader), "echo uploaded\n");
  WriteFile(Path(kHex), ":00000001FF\n");
  Flash(page_.ctx(), {.hex_name = "project.ino.hex", .port = "COM3", .baud = "115200"});
  EXPECT_THAT(page_.replies(), ElementsAre("uploaded", "Flash Finished!\n"));

  WriteStandIn(Path(kBuilder), "touch \"${16}/project.ino.hex\"\n");
  Compile(page_.ctx(), "x");
  page_.Clear();
  Flash(page_.ctx(), {.hex_name = "project.ino.hex", .port = "COM3", .baud = "115200"});
  EXPECT_THAT(page_.replies(), ElementsAre("uploaded", "Flash Finished!\n"));

  // The stock firmware is no compile's: a failed compile leaves it alone.
  WriteStandIn(Path(kBuilder), "echo failed\n");
  Compile(page_.ctx(), "x");
  WriteFile(Path("firmware/firmware.hex"), ":00000001FF\n");
  page_.Clear();
  Flash(page_.ctx(), {.hex_name = "firmware.hex", .port = "COM3", .baud = "115200"});
  EXPECT_THAT(page_.replies(), ElementsAre("uploaded", "Flash Finished!\n"));
}

TEST_F(OperationsTest, CompileKeepsTheBuildCache) {
  WriteFile(Path("arduino/project/build-cache/core.a"), "cached");
  WriteStandIn(Path(kBuilder), "exit 0\n");
  Compile(page_.ctx(), "x");
  EXPECT_EQ(ReadFile(Path("arduino/project/build-cache/core.a")), "cached");
  EXPECT_TRUE(std::filesystem::is_directory(Path("arduino/project/build")));
}

TEST_F(OperationsTest, CompileWithoutToolchainFolderRepliesAndWritesNothing) {
  std::filesystem::remove_all(Path("arduino"));
  Compile(page_.ctx(), "void setup() {}");
  EXPECT_THAT(page_.replies(), ElementsAre("ERROR: arduino not found!"));
  const std::string console = page_.console();
  EXPECT_THAT(console, ::testing::StartsWith("arduino not found: "));
  EXPECT_THAT(console, HasSubstr("arduino"));
  EXPECT_THAT(console, ::testing::EndsWith("\n"));
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1);
  EXPECT_TRUE(std::filesystem::is_empty(workdir_));
}

// Each way a tool operation fails gives the page its fixed failure reply and
// the console one line with the cause; nothing stale is built or flashed.
TEST_F(OperationsTest, EachFailureGivesItsReplyAndAConsoleLineWithTheCause) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool python;  // FlashPython, else Compile
    std::vector<std::string> replies;
    std::string console;  // the whole console output
  };
  const std::string build = Path("arduino/project/build").string();
  const std::vector<Case> cases = {
      {"builder missing", [] {}, false, {Hint(FailureCause::kBuilderNotStarted), "Compile Failed!"},
       "tool failed: cannot start arduino/arduino-builder: No such file or directory\n"},
      {"builder not executable",
       [&] {
         WriteFile(Path(kBuilder), "#!/bin/sh\necho ran\n");
         std::filesystem::permissions(Path(kBuilder), std::filesystem::perms::owner_read);
       },
       false, {Hint(FailureCause::kBuilderNotStarted), "Compile Failed!"},
       "tool failed: cannot start arduino/arduino-builder: Permission denied\n"},
      {"sketch not writable",
       [&] {
         WriteStandIn(Path(kBuilder), "echo ran\n");
         std::filesystem::create_directories(Path("arduino/project/project.ino"));
       },
       false, {"Compile Failed!"},
       "write sketch failed: cannot write " + Path("arduino/project/project.ino").string() + ": Is a directory\n"},
      {"build folder cannot be emptied",
       [&] {
         WriteStandIn(Path(kBuilder), "echo ran\n");
         WriteFile(Path("arduino/project"), "a file where the project folder belongs");
       },
       false, {"Compile Failed!"}, "empty build folder failed: cannot remove " + build + ": Not a directory\n"},
      {"script not writable",
       [&] {
         WriteFile(Path("firmware/mbpy.hex"), "runtime");
         std::filesystem::create_directories(Path("firmware/mbpy.py"));
         WriteStandIn(Path("../Python38/python"), "echo uflash ran\n");  // and must not run
       },
       true, {std::string(kScriptNotWrittenHint), "Flash Finished!\n"},
       "write script failed: cannot write " + Path("firmware/mbpy.py").string() + ": Is a directory\nFlash Finished!\n"},
      {"interpreter missing", [&] { WriteFile(Path("firmware/mbpy.hex"), "runtime"); }, true,
       {Hint(FailureCause::kMicrobitFlasherNotStarted), "Flash Finished!\n"},
       "tool failed: cannot start ../Python38/python: No such file or directory\nFlash Finished!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Path("arduino"));
    std::filesystem::remove_all(Path("firmware"));
    std::filesystem::remove_all(Path("../Python38"));
    std::filesystem::create_directories(Path("arduino"));
    c.arrange();
    page_.Clear();
    if (c.python) {
      FlashPython(page_.ctx(), "print(1)");
    } else {
      Compile(page_.ctx(), "void setup() {}");
    }
    EXPECT_THAT(page_.replies(), ElementsAreArray(c.replies));
    EXPECT_EQ(page_.console(), c.console);
  }
}

// ---- Flash


std::vector<std::string> UploaderArgs(const std::string& port_element, const std::string& baud_element,
                                      const std::string& hex_file) {
  return {"-Carduino/hardware/tools/avr/etc/avrdude.conf",
          "-v",
          "-patmega328p",
          "-carduino",
          port_element,
          baud_element,
          "-D",
          "-Uflash:w:" + hex_file + ":i"};
}

TEST_F(OperationsTest, FlashClosesTheHeldPortThenRunsTheUploader) {
  struct Case {
    std::string hex_name;
    std::string hex_file;
  };
  WriteStandIn(Path(kUploader), std::string(testing::kPrintArguments) + "echo 'not in sync' >&2\nexit 1\n");
  for (const Case& c : {Case{"project.ino.hex", "arduino/project/build/project.ino.hex"},
                        Case{"firmware.hex", "firmware/firmware.hex"}}) {
    SCOPED_TRACE(c.hex_name);
    WriteFile(Path(c.hex_file), ":00000001FF\n");
    page_.Clear();
    Flash(page_.ctx(), {.hex_name = c.hex_name, .port = "COM3", .baud = "115200"});

    std::vector<std::string> expected = {"close-port"};
    for (const std::string& line : Bracketed(UploaderArgs("-Pports/COM3", "-b115200", c.hex_file)))
      expected.push_back("reply:" + line);
    expected.push_back("reply:" + Hint(FailureCause::kNoAnswerFromBoard));
    expected.push_back("reply:Flash Finished!\n");
    EXPECT_THAT(Without(page_.events(), "reply:not in sync"), ElementsAreArray(expected));
    EXPECT_EQ(page_.console(), "Begin flashing HEX file\nFlash Finished!\n");
  }
}

// The speed reaches the uploader as the page gave it; a port name becomes its
// path in the ports folder, linked or not, so the uploader reads it as a path.
TEST_F(OperationsTest, FlashPassesPortAndSpeedInOneElementEach) {
  struct Case {
    std::string port, baud, port_element, baud_element;
  };
  WriteFile(Path(kHex), ":00000001FF\n");
  std::filesystem::create_directories(Path("ports"));
  std::filesystem::create_symlink("/dev/null", Path("ports/COM3"));
  WriteStandIn(Path(kUploader), testing::kPrintArguments);
  std::vector<Case> cases = {
      {"COM3", "115200", "-Pports/COM3", "-b115200"},
      {"COM4", "57600", "-Pports/COM4", "-b57600"},
      {"", "", "-P", "-b"},
      {"my port %d \"x\"", "96 00%", "-Pports/my port %d \"x\"", "-b96 00%"},
  };
  // An absolute path reaches it as it is when it names a real serial device.
  if (const std::string real = testing::RealSerialDevice(); !real.empty()) {
    cases.push_back({real, "9600", "-P" + real, "-b9600"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    page_.Clear();
    Flash(page_.ctx(), {.hex_name = "project.ino.hex", .port = c.port, .baud = c.baud});
    std::vector<std::string> expected = Bracketed(UploaderArgs(c.port_element, c.baud_element, kHex));
    expected.push_back("Flash Finished!\n");
    EXPECT_THAT(page_.replies(), ElementsAreArray(expected));
  }
}

TEST_F(OperationsTest, FlashRefusesWhatIsMissingAndLeavesThePortOpen) {
  struct Case {
    std::string name;
    bool toolchain;
    std::string hex_name;
    std::string existing_file;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"no toolchain", false, "firmware.hex", "firmware/firmware.hex", "ERROR: arduino not found!"},
      {"no compile yet", true, "project.ino.hex", "", "ERROR: hex file not found!"},
      {"no firmware", true, "firmware.hex", kHex, "ERROR: hex file not found!"},
      {"unknown name", true, "project.hex", "arduino/project/build/project.hex", "ERROR: hex file not found!"},
      {"path as name", true, "../build/project.ino.hex", kHex, "ERROR: hex file not found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(workdir_);
    if (c.toolchain) std::filesystem::create_directories(Path("arduino"));
    if (!c.existing_file.empty()) WriteFile(Path(c.existing_file), ":00000001FF\n");
    if (c.toolchain) WriteStandIn(Path(kUploader), "echo ran\n");
    page_.Clear();
    Flash(page_.ctx(), {.hex_name = c.hex_name, .port = "COM3", .baud = "115200"});
    EXPECT_THAT(page_.events(), ElementsAre("reply:" + c.reply));
    EXPECT_EQ(page_.console(), "Begin flashing HEX file\n");
  }
}

// A name that names no serial port never reaches the uploader (which reads
// "net:HOST:PORT" as a network address and would connect there).
TEST_F(OperationsTest, FlashRefusesPortNamesThatAreNoSerialPort) {
  WriteFile(Path(kHex), ":00000001FF\n");
  std::filesystem::create_directories(Path("ports"));
  std::filesystem::create_symlink("/dev/null", Path("ports/COM3"));
  WriteStandIn(Path(kUploader), "echo ran\n");
  for (const std::string& port : {"net:127.0.0.1:9999"s, "COM1/../COM3"s, "../ports/COM3"s, "./COM3"s,
                                 "COM3\0x"s, "."s, ".."s, "C:COM3"s, "\\\\.\\COM3"s, "/dev/tty"s,
                                 "/dev/null"s, "/dev/ptmx"s, "/nonexistent/ttyUSB0"s}) {
    SCOPED_TRACE(port);
    page_.Clear();
    Flash(page_.ctx(), {.hex_name = "project.ino.hex", .port = port, .baud = "115200"});
    EXPECT_THAT(page_.events(), ElementsAre("reply:ERROR: invalid port name!", "reply:Flash Finished!\n"));
  }
}

// An uploader that hangs (avrdude on a dead connection spins for good) is
// ended at the time limit; the upload ends as every upload does.
TEST_F(OperationsTest, FlashOverItsTimeLimitStillFinishes) {
  ToolRuns runs(ToolLimits{std::chrono::minutes(10), std::chrono::milliseconds(300), 0});
  page_.ctx().runs = &runs;
  WriteFile(Path(kHex), ":00000001FF\n");
  WriteStandIn(Path(kUploader), "echo connecting\nwhile :; do :; done\n");
  Flash(page_.ctx(), {.hex_name = "project.ino.hex", .port = "COM3", .baud = "115200"});
  EXPECT_THAT(page_.events(), ElementsAre("close-port", "reply:connecting", "reply:" + Hint(FailureCause::kTimeLimit),
                                          "reply:Flash Finished!\n"));
  EXPECT_EQ(page_.console(), "Begin flashing HEX file\ntool ended at its time limit\nFlash Finished!\n");
}

TEST_F(OperationsTest, FlashWithoutUploaderStillFinishes) {
  WriteFile(Path(kHex), ":00000001FF\n");
  Flash(page_.ctx(), {.hex_name = "project.ino.hex", .port = "COM3", .baud = "115200"});
  EXPECT_THAT(page_.events(), ElementsAre("close-port", "reply:" + Hint(FailureCause::kUploaderNotStarted),
                                          "reply:Flash Finished!\n"));
}

// ---- FlashPython


TEST_F(OperationsTest, FlashPythonWritesTheScriptAndRunsUflash) {
  WriteFile(Path("firmware/mbpy.hex"), ":00000001FF\n");
  WriteStandIn(Path(kPython), std::string(testing::kPrintArguments) + "echo 'no micro:bit' >&2\nexit 1\n");
  const std::string script = "from microbit import *\r\ndisplay.scroll('\xc3\xa9')\n";
  FlashPython(page_.ctx(), script);

  EXPECT_EQ(ReadFile(Path("firmware/mbpy.py")), script);
  std::vector<std::string> expected =
      Bracketed({"../Python38/Lib/uflash.py", "-r", "firmware/mbpy.hex", "firmware/mbpy.py"});
  expected.push_back("Flash Finished!\n");
  EXPECT_THAT(Without(page_.replies(), "no micro:bit"), ElementsAreArray(expected));
  EXPECT_EQ(page_.console(), "Flash Finished!\n");
  // The dispatcher closes the port before it, not FlashPython.
  EXPECT_THAT(page_.events(), ::testing::Not(::testing::Contains("close-port")));
}

TEST_F(OperationsTest, FlashPythonWithoutRuntimeRepliesAndWritesNoScript) {
  WriteStandIn(Path(kPython), "echo ran\n");
  FlashPython(page_.ctx(), "print(1)");
  EXPECT_THAT(page_.replies(), ElementsAre("ERROR: arduino not found!"));
  EXPECT_THAT(page_.console(), ::testing::StartsWith("mbpy not found: "));
  EXPECT_THAT(page_.console(), HasSubstr("mbpy.hex"));
  EXPECT_FALSE(std::filesystem::exists(Path("firmware/mbpy.py")));
}

TEST_F(OperationsTest, FlashPythonWithoutInterpreterStillFinishes) {
  WriteFile(Path("firmware/mbpy.hex"), ":00000001FF\n");
  FlashPython(page_.ctx(), "print(1)");
  EXPECT_THAT(page_.replies(), ElementsAre(Hint(FailureCause::kMicrobitFlasherNotStarted), "Flash Finished!\n"));
}

// A link where the service removes or writes (the build folder itself, a
// link inside it, the sketch or the script file) is removed or replaced as
// the link; the folder and the file it points at keep everything.
TEST_F(OperationsTest, LinksWhereTheServiceWritesAreNeverFollowed) {
  struct Case {
    std::string name;
    std::string link;    // made in the working folder
    bool to_folder;      // the victim folder, else the victim file
    bool python;         // FlashPython, else Compile
    std::string under = "";  // the folder link's target within the victim folder
  };
  const std::filesystem::path victim = dir_.path() / "victim";
  const std::vector<Case> cases = {
      {"the build folder is a link", "arduino/project/build", true, false},
      {"the build folder is a link to an empty folder", "arduino/project/build", true, false, "empty"},
      {"a folder link in the build folder", "arduino/project/build/core", true, false},
      {"a file link in the build folder", "arduino/project/build/core.a", false, false},
      {"a folder link deep in the build folder", "arduino/project/build/sketch/deep/libs", true, false},
      {"the sketch is a link to a file", "arduino/project/project.ino", false, false},
      {"the sketch is a link to a folder", "arduino/project/project.ino", true, false},
      {"the script is a link to a file", "firmware/mbpy.py", false, true},
      {"the script is a link to a folder", "firmware/mbpy.py", true, true},
  };
  WriteStandIn(Path(kBuilder), "touch \"${16}/project.ino.hex\"\n");
  WriteStandIn(Path(kPython), "exit 0\n");
  WriteFile(Path("firmware/mbpy.hex"), ":00000001FF\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(victim);
    WriteFile(victim / "a.txt", "keep a");
    WriteFile(victim / "sub/b.txt", "keep b");
    std::filesystem::create_directories(victim / "empty");
    WriteFile(dir_.path() / "victim.txt", "keep file");
    std::filesystem::remove_all(Path("arduino/project"));
    std::filesystem::remove(Path("firmware/mbpy.py"));
    std::filesystem::create_directories(Path(c.link).parent_path());
    if (c.to_folder) {
      std::filesystem::create_directory_symlink(victim / c.under, Path(c.link));
    } else {
      std::filesystem::create_symlink(dir_.path() / "victim.txt", Path(c.link));
    }
    page_.Clear();
    if (c.python) {
      FlashPython(page_.ctx(), "print(1)");
      EXPECT_EQ(ReadFile(Path("firmware/mbpy.py")), "print(1)");
      EXPECT_FALSE(std::filesystem::is_symlink(Path("firmware/mbpy.py")));
    } else {
      Compile(page_.ctx(), "void setup() {}");
      EXPECT_THAT(page_.replies(), ElementsAre("Compile Finished!\n"));
      EXPECT_EQ(ReadFile(Path("arduino/project/project.ino")), "void setup() {}");
      EXPECT_FALSE(std::filesystem::is_symlink(Path("arduino/project/project.ino")));
      EXPECT_FALSE(std::filesystem::is_symlink(Path("arduino/project/build")));
      EXPECT_FALSE(std::filesystem::exists(victim / "project.ino.hex"));
    }
    EXPECT_EQ(ReadFile(victim / "a.txt"), "keep a");
    EXPECT_EQ(ReadFile(victim / "sub/b.txt"), "keep b");
    EXPECT_EQ(ReadFile(dir_.path() / "victim.txt"), "keep file");
    EXPECT_TRUE(std::filesystem::is_directory(victim / "empty"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(victim), {}), 3);
  }
}

// With a folder of the user's own apart from the installation (Windows:
// %LOCALAPPDATA%\Mervox), everything written goes there and reaches the
// tools as absolute paths; the installation is only read.
TEST_F(OperationsTest, WhatTheOperationsWriteGoesToTheUsersFolder) {
  const std::filesystem::path user = dir_.path() / "user files";
  page_.ctx().user_files = user;
  const std::string u = user.string();
  WriteStandIn(Path(kBuilder), std::string(testing::kPrintArguments) + "touch \"${16}/project.ino.hex\"\n");
  WriteStandIn(Path(kUploader), testing::kPrintArguments);
  WriteStandIn(Path(kPython), testing::kPrintArguments);
  WriteFile(Path("firmware/mbpy.hex"), ":00000001FF\n");
  Compile(page_.ctx(), "void setup() {}");
  std::vector<std::string> args = CompileArgs(u);
  args.back() = u + "/arduino/project/project.ino";
  std::vector<std::string> expected = Bracketed(args);
  expected.push_back("Compile Finished!\n");
  EXPECT_THAT(page_.replies(), ElementsAreArray(expected));
  EXPECT_EQ(ReadFile(user / "arduino/project/project.ino"), "void setup() {}");
  EXPECT_FALSE(std::filesystem::exists(Path("arduino/project")));

  page_.Clear();
  Flash(page_.ctx(), {.hex_name = "project.ino.hex", .port = "COM3", .baud = "115200"});
  expected = Bracketed(UploaderArgs("-Pports/COM3", "-b115200", u + "/arduino/project/build/project.ino.hex"));
  expected.push_back("Flash Finished!\n");
  EXPECT_THAT(page_.replies(), ElementsAreArray(expected));

  page_.Clear();
  FlashPython(page_.ctx(), "print(1)");
  EXPECT_EQ(ReadFile(user / "firmware/mbpy.py"), "print(1)");
  expected = Bracketed({"../Python38/Lib/uflash.py", "-r", "firmware/mbpy.hex", u + "/firmware/mbpy.py"});
  expected.push_back("Flash Finished!\n");
  EXPECT_THAT(page_.replies(), ElementsAreArray(expected));
  EXPECT_FALSE(std::filesystem::exists(Path("firmware/mbpy.py")));
}

}  // namespace
}  // namespace mervox::toolchain
