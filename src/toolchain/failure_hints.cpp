#include "toolchain/failure_hints.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace mervox::toolchain {

namespace {

// One sign of a cause: a line that holds both parts (lower case; the second
// may be empty). Earlier rows win, so the port's own failures come before
// the board's silence that follows them. The signs are those of avrdude 7.1
// (Debian) and 6.3 (the Windows toolchain), uflash and arduino-builder's
// machine logger.
struct Sign {
  Tool tool;
  std::string_view part;
  std::string_view second_part;
  FailureCause cause;
};

constexpr std::array kSigns = {
    // "ser_open() OS error: cannot open port ports/COM9: No such file or directory" (7.1);
    // "ser_open(): can't open device "\\.\COM9": The system cannot find the file specified." (6.3)
    Sign{Tool::kUploader, "cannot open port", "no such file", FailureCause::kPortMissing},
    Sign{Tool::kUploader, "can't open device", "no such file", FailureCause::kPortMissing},
    Sign{Tool::kUploader, "cannot open port", "cannot find the file", FailureCause::kPortMissing},
    Sign{Tool::kUploader, "can't open device", "cannot find the file", FailureCause::kPortMissing},
    // "... cannot open port /dev/pts/1: Device or resource busy", "...: Permission denied";
    // Windows says "Access is denied." for a port that another program holds.
    Sign{Tool::kUploader, "cannot open port", "busy", FailureCause::kPortBusyOrDenied},
    Sign{Tool::kUploader, "can't open device", "busy", FailureCause::kPortBusyOrDenied},
    Sign{Tool::kUploader, "cannot open port", "permission denied", FailureCause::kPortBusyOrDenied},
    Sign{Tool::kUploader, "can't open device", "permission denied", FailureCause::kPortBusyOrDenied},
    Sign{Tool::kUploader, "cannot open port", "access is denied", FailureCause::kPortBusyOrDenied},
    Sign{Tool::kUploader, "can't open device", "access is denied", FailureCause::kPortBusyOrDenied},
    // "main() error: expected signature for ATmega328P is 1E 95 0F"; 6.3: "Yikes!  Invalid device signature."
    Sign{Tool::kUploader, "expected signature for", "", FailureCause::kWrongChip},
    Sign{Tool::kUploader, "invalid device signature", "", FailureCause::kWrongChip},
    // "stk500_getsync() warning: attempt 10 of 10: not in sync: resp=0x00",
    // "stk500_recv() error: programmer is not responding"
    Sign{Tool::kUploader, "not in sync", "", FailureCause::kNoAnswerFromBoard},
    Sign{Tool::kUploader, "programmer is not responding", "", FailureCause::kNoAnswerFromBoard},
    // "Error flashing ...: Unable to find micro:bit. Is it plugged in?"
    Sign{Tool::kMicrobitFlasher, "unable to find micro:bit", "", FailureCause::kMicrobitNotFound},
    // "Error flashing ...: Python script must be less than 8188 bytes."
    Sign{Tool::kMicrobitFlasher, "python script must be less than", "", FailureCause::kScriptTooLong},
    // "===error ||| {0}: Unknown package ||| [arduino]" (no hardware/arduino),
    // "===error ||| Platform {0} (package {1}) is unknown ||| [avr arduino]" (no hardware/arduino/avr)
    Sign{Tool::kBuilder, "unknown package", "", FailureCause::kBoardCoreMissing},
    Sign{Tool::kBuilder, "(package {1}) is unknown", "", FailureCause::kBoardCoreMissing},
};

// A tool's word that it did what it was asked, whatever it printed before
// (avrdude warns of a first sync attempt that failed, then uploads).
constexpr std::array<std::pair<Tool, std::string_view>, 2> kSuccessSigns = {{
    {Tool::kUploader, "bytes of flash verified"},
    {Tool::kMicrobitFlasher, "flashing python to:"},
}};

constexpr std::array<std::pair<FailureCause, std::string_view>, 11> kHints = {{
    {FailureCause::kPortMissing,
     "上传失败：找不到所选的串口。请确认开发板已用数据线连好，在页面上重新选择串口后重试。"},
    {FailureCause::kPortBusyOrDenied,
     "上传失败：串口被其他程序占用，或没有权限打开。请关闭正在使用这个串口的程序（如串口监视器）后重试；"
     "在 Linux 上请把用户加入 dialout 组。"},
    {FailureCause::kNoAnswerFromBoard,
     "上传失败：开发板没有应答。请确认所选串口连的是 Arduino Uno，按一下板上的复位键后重试；"
     "仍然失败时，板子可能没有引导程序。"},
    {FailureCause::kWrongChip,
     "上传失败：开发板的芯片不是 ATmega328P。请确认连接的是 Arduino Uno，并在页面上选对开发板。"},
    {FailureCause::kTimeLimit,
     "超时：工具在时限内没有完成，已被停止。请再试一次；反复出现时，请重新连接开发板或重启本服务。"},
    {FailureCause::kMicrobitNotFound,
     "烧录失败：没有找到 micro:bit。请用数据线连接 micro:bit，等电脑上出现 MICROBIT 盘后重试。"},
    {FailureCause::kScriptTooLong, "烧录失败：程序太长，micro:bit 放不下（上限约 8 KB）。请删减程序后重试。"},
    {FailureCause::kBuilderNotStarted,
     "编译失败：编译工具 arduino-builder 无法启动，安装可能不完整。请重新安装本服务。"},
    {FailureCause::kBoardCoreMissing,
     "编译失败：找不到 Arduino Uno 的开发板支持文件（arduino:avr），安装可能不完整。请重新安装本服务。"},
    {FailureCause::kUploaderNotStarted,
     "上传失败：上传工具 avrdude 无法启动，安装可能不完整。请重新安装本服务。"},
    {FailureCause::kMicrobitFlasherNotStarted,
     "烧录失败：Python 或 uflash 无法启动，安装可能不完整。请重新安装本服务。"},
}};

// Whether `line` holds `part` (lower case), letter case aside.
bool Holds(std::string_view line, std::string_view part) {
  if (part.empty()) return true;
  return std::search(line.begin(), line.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != line.end();
}

}  // namespace

std::string_view HintFor(FailureCause cause) {
  for (const auto& [known, line] : kHints) {
    if (known == cause) return line;
  }
  return {};
}

void FailureWatch::See(std::string_view line) {
  if (succeeded_) return;
  for (const auto& [tool, sign] : kSuccessSigns) {
    if (tool == tool_ && Holds(line, sign)) {
      succeeded_ = true;
      return;
    }
  }
  const std::size_t rows = found_.value_or(kSigns.size());
  for (std::size_t i = 0; i < rows; ++i) {
    const Sign& sign = kSigns[i];
    if (sign.tool == tool_ && Holds(line, sign.part) && Holds(line, sign.second_part)) {
      found_ = i;
      return;
    }
  }
}

std::optional<FailureCause> FailureWatch::Cause(RunEnd how) const {
  if (how == RunEnd::kTimeLimit) return FailureCause::kTimeLimit;
  if (how == RunEnd::kNotStarted) {
    switch (tool_) {
      case Tool::kBuilder: return FailureCause::kBuilderNotStarted;
      case Tool::kUploader: return FailureCause::kUploaderNotStarted;
      case Tool::kMicrobitFlasher: return FailureCause::kMicrobitFlasherNotStarted;
    }
  }
  if (how != RunEnd::kExited || succeeded_ || !found_) return std::nullopt;
  return kSigns[*found_].cause;
}

ToolContext Watched(const ToolContext& ctx, FailureWatch& watch) {
  ToolContext watched = ctx;
  watched.reply = [&ctx, &watch](std::string_view line) {
    watch.See(line);
    ctx.reply(line);
  };
  if (ctx.reply_lines) {
    watched.reply_lines = [&ctx, &watch](const LineBatch& lines) {
      for (std::size_t i = 0; i < lines.size(); ++i) watch.See(lines[i]);
      ctx.reply_lines(lines);
    };
  }
  return watched;
}

void ReplyHint(ToolContext& ctx, const FailureWatch& watch, RunEnd how) {
  if (const std::optional<FailureCause> cause = watch.Cause(how)) ctx.reply(HintFor(*cause));
}

}  // namespace mervox::toolchain
