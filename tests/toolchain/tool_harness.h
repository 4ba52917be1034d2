#pragma once

// What the build and flash tests share: stand-in tools written on the spot,
// and a ToolContext that records what reaches the page, the console and the
// serial port.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port_name.h"
#include "toolchain/tool_context.h"

namespace mervox::testing {

// Writes an executable shell script at `path` (folders made as needed).
inline void WriteStandIn(const std::filesystem::path& path, std::string_view body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A real serial device of this machine, or "" when it has none.
inline std::string RealSerialDevice() {
  for (const char* device : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyAMA0"}) {
    if (platform::CheckRealSerialDevice(device).ok()) return device;
  }
  return "";
}

// A stand-in body that prints each of its arguments as "<argument>".
inline constexpr std::string_view kPrintArguments = "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n";

// A ToolContext whose page, console and serial port are recorders. Events
// keep the order of replies ("reply:<text>") and port closes ("close-port").
class ToolRecorder {
 public:
  explicit ToolRecorder(std::filesystem::path workdir)
      : console_([this](std::string_view text) {
          std::lock_guard lock(mutex_);
          console_text_ += text;
        }),
        ctx_{.workdir = std::move(workdir),
             .console = console_,
             .reply =
                 [this](std::string_view text) {
                   std::lock_guard lock(mutex_);
                   replies_.emplace_back(text);
                   events_.push_back("reply:" + std::string(text));
                 },
             .close_held_port =
                 [this] {
                   std::lock_guard lock(mutex_);
                   events_.push_back("close-port");
                 },
             .runs = &runs_} {}

  toolchain::ToolContext& ctx() { return ctx_; }

  std::vector<std::string> replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string console() {
    std::lock_guard lock(mutex_);
    return console_text_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    replies_.clear();
    events_.clear();
    console_text_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> replies_;
  std::vector<std::string> events_;
  std::string console_text_;
  Console console_;
  toolchain::ToolRuns runs_;  // the service's default limits
  toolchain::ToolContext ctx_;
};

}  // namespace mervox::testing
