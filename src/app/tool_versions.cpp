#include "app/tool_versions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "toolchain/cmd.h"

namespace mervox::app {

namespace {

// The first line that names a version, else the first line that says anything.
std::string VersionLine(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("version") != std::string::npos) return line;
  }
  for (const std::string& line : lines) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) return line;
  }
  return {};
}

std::string Seconds(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

}  // namespace

ToolVersions::ToolVersions(std::filesystem::path workdir, std::chrono::milliseconds limit)
    : workdir_(std::move(workdir)), limit_(limit) {}

ToolVersions::~ToolVersions() { Stop(); }

std::string ToolVersions::Get(const std::string& program, const std::vector<std::string>& args) {
  std::error_code ec;
  const std::filesystem::file_time_type modified = std::filesystem::last_write_time(workdir_ / program, ec);
  if (ec) return {};
  {
    std::lock_guard lock(mutex_);
    auto known = known_.find(program);
    if (known != known_.end() && known->second.modified == modified) {
      return known->second.answered ? known->second.line : "(its version is being asked; see the next report)";
    }
    if (stopped_) return {};
    known_[program] = Known{.modified = modified, .answered = false, .line = {}};
  }
  Ask(program, args, modified);
  return "(its version is being asked; see the next report)";
}

void ToolVersions::Ask(const std::string& program, std::vector<std::string> args,
                       std::filesystem::file_time_type modified) {
  args.insert(args.begin(), program);
  {
    std::lock_guard lock(mutex_);
    ++asking_;
  }
  Status started = asks_.Start([this, program, args = std::move(args), modified] {
    std::vector<std::string> lines;
    const toolchain::RunEnd how = toolchain::RelayLines(
        workdir_, args,
        [&lines](std::vector<std::string>& more) {
          for (std::string& line : more) {
            if (lines.size() < 200) lines.push_back(std::move(line));
          }
        },
        toolchain::RunLimits{limit_, 0}, &runs_);
    std::string line = VersionLine(lines);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() && how == toolchain::RunEnd::kTimeLimit) line = "(no answer within " + Seconds(limit_) + ")";
    std::lock_guard lock(mutex_);
    --asking_;
    answered_.notify_all();
    if (how == toolchain::RunEnd::kStopped) return;
    auto known = known_.find(program);
    if (known != known_.end() && known->second.modified == modified) {
      known->second.answered = true;
      known->second.line = std::move(line);
    }
  });
  if (!started.ok()) {
    std::lock_guard lock(mutex_);
    --asking_;
    known_.erase(program);  // asked again by the next report
  }
}

void ToolVersions::WaitForAnswers(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  answered_.wait_for(lock, limit, [this] { return asking_ == 0; });
}

void ToolVersions::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  runs_.StopAll();
  asks_.JoinAll();
}

}  // namespace mervox::app
