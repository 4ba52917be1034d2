// The causes of failed builds and uploads, told from the tools' own output:
// samples recorded from real runs of Debian's avrdude 7.1, uflash and
// arduino-builder (pseudo-terminals as ports, the emulated Uno on simavr),
// and the wording of avrdude 6.3, which the Windows toolchain ships.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "toolchain/failure_hints.h"

namespace mervox::toolchain {
namespace {

struct Sample {
  std::string name;
  Tool tool;
  std::string output;  // the tool's lines, as it printed them
  RunEnd how;
  std::optional<FailureCause> cause;
};

void PrintTo(const Sample& s, std::ostream* os) { *os << s.name; }

// avrdude 7.1's heading, the same in every run.
const std::string kHeading =
    "avrdude: Version 7.1\n"
    "         Copyright the AVRDUDE authors;\n"
    "         see https://github.com/avrdudes/avrdude/blob/main/AUTHORS\n"
    "         System wide configuration file is \"arduino/hardware/tools/avr/etc/avrdude.conf\"\n"
    "         Using Port                    : ports/COM3\n"
    "         Using Programmer              : arduino\n"
    "         Overriding Baud Rate          : 115200\n";

const std::string kNoAnswerAttempt =
    "avrdude ser_set_dtr_rts() OS error: ioctl(\"TIOCMGET\"): Inappropriate ioctl for device\n"
    "avrdude ser_set_dtr_rts() OS error: ioctl(\"TIOCMGET\"): Inappropriate ioctl for device\n"
    "avrdude stk500_recv() error: programmer is not responding\n";

std::string Attempts(int from, int to) {
  std::string lines;
  for (int i = from; i <= to; ++i) {
    lines += kNoAnswerAttempt + "avrdude stk500_getsync() warning: attempt " + std::to_string(i) +
             " of 10: not in sync: resp=0x00\n";
  }
  return lines;
}

const std::string kUploaded =
    "avrdude: AVR device initialized and ready to accept instructions\n"
    "avrdude: device signature = 0x1e950f (probably m328p)\n"
    "avrdude: reading input file arduino/project/build/project.ino.hex for flash\n"
    "avrdude: writing 924 bytes flash ...\n"
    "Writing | ################################################## | 100% 0.15s\n"
    "avrdude: 924 bytes of flash written\n"
    "avrdude: verifying flash memory against arduino/project/build/project.ino.hex\n"
    "Reading | ################################################## | 100% 0.12savrdude: 924 bytes of flash verified\n"
    "avrdude done.  Thank you.\n";

std::vector<Sample> Samples() {
  return {
      {"AvrdudePortThatDoesNotExist", Tool::kUploader,
       kHeading +
           "avrdude ser_open() OS error: cannot open port ports/COM9: No such file or directory\n"
           "avrdude main() error: unable to open programmer arduino on port ports/COM9\n"
           "avrdude done.  Thank you.\n",
       RunEnd::kExited, FailureCause::kPortMissing},
      {"AvrdudePortHeldByAnotherProgram", Tool::kUploader,
       kHeading +
           "avrdude ser_open() OS error: cannot open port /dev/pts/1: Device or resource busy\n"
           "avrdude main() error: unable to open programmer arduino on port /dev/pts/1\n"
           "avrdude done.  Thank you.\n",
       RunEnd::kExited, FailureCause::kPortBusyOrDenied},
      {"AvrdudePortThisUserMayNotOpen", Tool::kUploader,
       kHeading +
           "avrdude ser_open() OS error: cannot open port /dev/pts/0: Permission denied\n"
           "avrdude main() error: unable to open programmer arduino on port /dev/pts/0\n"
           "avrdude done.  Thank you.\n",
       RunEnd::kExited, FailureCause::kPortBusyOrDenied},
      {"AvrdudePortThatAnswersNothing", Tool::kUploader,
       kHeading + Attempts(1, 10) +
           "avrdude main() error: unable to open programmer arduino on port /dev/pts/0\n"
           "avrdude done.  Thank you.\n",
       RunEnd::kExited, FailureCause::kNoAnswerFromBoard},
      {"AvrdudeBoardOfAnotherChip", Tool::kUploader,
       kHeading + kNoAnswerAttempt.substr(0, kNoAnswerAttempt.rfind("avrdude stk500")) +
           "avrdude: AVR device initialized and ready to accept instructions\n"
           "avrdude: device signature = 0x1e950f (probably m328p)\n"
           "avrdude main() error: expected signature for ATmega168 is 1E 94 06\n"
           "        double check chip or use -F to override this check\n"
           "avrdude done.  Thank you.\n",
       RunEnd::kExited, FailureCause::kWrongChip},
      {"AvrdudeUploadThatWorked", Tool::kUploader, kHeading + kUploaded, RunEnd::kExited, std::nullopt},
      {"AvrdudeUploadThatWorkedAtTheSecondAttempt", Tool::kUploader, kHeading + Attempts(1, 1) + kUploaded,
       RunEnd::kExited, std::nullopt},
      {"AvrdudeAtTheTimeLimit", Tool::kUploader, kHeading + Attempts(1, 3), RunEnd::kTimeLimit,
       FailureCause::kTimeLimit},
      {"AvrdudeThatCannotStart", Tool::kUploader, "", RunEnd::kNotStarted, FailureCause::kUploaderNotStarted},
      {"AvrdudeStoppedWithTheService", Tool::kUploader, kHeading, RunEnd::kStopped, std::nullopt},
      // avrdude 6.3 (the Windows toolchain's) words the same causes so.
      {"Avrdude63PortThatDoesNotExist", Tool::kUploader,
       "avrdude: ser_open(): can't open device \"\\\\.\\COM9\": The system cannot find the file specified.\r\n",
       RunEnd::kExited, FailureCause::kPortMissing},
      {"Avrdude63PortHeldByAnotherProgram", Tool::kUploader,
       "avrdude: ser_open(): can't open device \"\\\\.\\COM3\": Access is denied.\r\n", RunEnd::kExited,
       FailureCause::kPortBusyOrDenied},
      {"Avrdude63NoAnswer", Tool::kUploader,
       "avrdude: stk500_recv(): programmer is not responding\n"
       "avrdude: stk500_getsync() attempt 10 of 10: not in sync: resp=0x00\n",
       RunEnd::kExited, FailureCause::kNoAnswerFromBoard},
      {"Avrdude63BoardOfAnotherChip", Tool::kUploader,
       "avrdude: Device signature = 0x1e9587\n"
       "avrdude: Expected signature for ATmega328P is 1E 95 0F\n",
       RunEnd::kExited, FailureCause::kWrongChip},
      {"UflashWithoutMicrobit", Tool::kMicrobitFlasher,
       "Error flashing firmware/mbpy.py to microbitwith runtime firmware/mbpy.hex: Unable to find micro:bit. Is it "
       "plugged in?\n",
       RunEnd::kExited, FailureCause::kMicrobitNotFound},
      {"UflashScriptTooLong", Tool::kMicrobitFlasher,
       "Error flashing firmware/mbpy.py to microbitwith runtime firmware/mbpy.hex: Python script must be less than "
       "8188 bytes.\n",
       RunEnd::kExited, FailureCause::kScriptTooLong},
      {"UflashThatWorked", Tool::kMicrobitFlasher, "Flashing Python to: /media/pupil/MICROBIT/micropython.hex\n",
       RunEnd::kExited, std::nullopt},
      {"PythonThatCannotStart", Tool::kMicrobitFlasher, "", RunEnd::kNotStarted,
       FailureCause::kMicrobitFlasherNotStarted},
      {"BuilderWithoutTheArduinoPackage", Tool::kBuilder,
       "===info ||| Progress {0} ||| [0.00]\n"
       "===info ||| Progress {0} ||| [5.88]\n"
       "===error ||| {0}: Unknown package ||| [arduino]\n"
       "\n",
       RunEnd::kExited, FailureCause::kBoardCoreMissing},
      {"BuilderWithoutTheAvrPlatform", Tool::kBuilder,
       "===info ||| Progress {0} ||| [5.88]\n"
       "===error ||| Platform {0} (package {1}) is unknown ||| [avr arduino]\n",
       RunEnd::kExited, FailureCause::kBoardCoreMissing},
      {"BuilderOnASketchWithAnError", Tool::kBuilder,
       "/tmp/x/arduino/project/project.ino: In function 'void setup()':\n"
       "/tmp/x/arduino/project/project.ino:1:24: error: expected primary-expression before ';' token\n"
       "===info ||| Progress {0} ||| [100.00]\n",
       RunEnd::kExited, std::nullopt},
      {"BuilderThatCannotStart", Tool::kBuilder, "", RunEnd::kNotStarted, FailureCause::kBuilderNotStarted},
      {"BuilderAtTheTimeLimit", Tool::kBuilder, "===info ||| Progress {0} ||| [5.88]\n", RunEnd::kTimeLimit,
       FailureCause::kTimeLimit},
  };
}

class FailureHintsTest : public ::testing::TestWithParam<Sample> {};

TEST_P(FailureHintsTest, TheToolsOutputNamesTheCause) {
  const Sample& sample = GetParam();
  FailureWatch watch(sample.tool);
  std::istringstream lines(sample.output);
  for (std::string line; std::getline(lines, line);) watch.See(line);
  EXPECT_EQ(watch.Cause(sample.how), sample.cause);
}

INSTANTIATE_TEST_SUITE_P(Samples, FailureHintsTest, ::testing::ValuesIn(Samples()),
                         [](const auto& info) { return info.param.name; });

// Each cause has its one line: no line break in it, so that it is one reply
// like every relayed line, and never one of the final replies.
TEST(FailureHintTest, EveryCauseHasOneLineOfItsOwn) {
  std::vector<std::string> seen;
  for (int i = 0; i <= static_cast<int>(FailureCause::kMicrobitFlasherNotStarted); ++i) {
    const std::string line(HintFor(static_cast<FailureCause>(i)));
    SCOPED_TRACE(i);
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_THAT(line, ::testing::HasSubstr("。"));  // the cause, then what to try
    EXPECT_THAT(seen, ::testing::Not(::testing::Contains(line)));
    seen.push_back(line);
  }
}

}  // namespace
}  // namespace mervox::toolchain
