#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "toolchain/tool_runs.h"
#include "util/task_group.h"

namespace mervox::app {

// The version lines of the installation's tools for the report. Each tool
// file is asked at most once (by its path and modification time: a tool
// that is replaced is asked again), on threads of this object's own, each
// ask within `limit`, so that a report never waits for a tool, however long
// it takes to answer or if it never does, and never takes a thread of the
// blocking pool that serves the port list and the port writes.
class ToolVersions {
 public:
  ToolVersions(std::filesystem::path workdir, std::chrono::milliseconds limit);
  ~ToolVersions();
  ToolVersions(const ToolVersions&) = delete;
  ToolVersions& operator=(const ToolVersions&) = delete;

  // What is known of the version of `program` (relative to the installation
  // folder), asked with `args` after it: its version line, what kept it from
  // saying one, or that it is being asked (then the ask starts). Never waits.
  std::string Get(const std::string& program, const std::vector<std::string>& args);

  // Waits up to `limit` while asks run, so that a tool that answers at once
  // is in the report that first asked it.
  void WaitForAnswers(std::chrono::milliseconds limit);

  // Ends the asks that run (their tools included) and waits for them.
  void Stop();

 private:
  struct Known {
    std::filesystem::file_time_type modified;
    bool answered = false;
    std::string line;
  };
  void Ask(const std::string& program, std::vector<std::string> args, std::filesystem::file_time_type modified);

  const std::filesystem::path workdir_;
  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<std::string, Known> known_;  // by program path
  std::size_t asking_ = 0;
  bool stopped_ = false;
  toolchain::ToolRuns runs_;  // the asks' own: ended at Stop, never a page's last run
  TaskGroup asks_;
};

}  // namespace mervox::app
