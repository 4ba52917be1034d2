#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/piped_process.h"

namespace mervox::toolchain {

class LastToolRun;

// How long and how big a tool run may grow. A tool that never ends (or an
// uploader spinning on a dead connection) would otherwise hold the code
// connection for good, and a sketch can make the compiler grow without bound
// (#include "/dev/zero"). Generous: a real compile takes seconds to a couple
// of minutes on a slow classroom PC, an upload well under one.
struct ToolLimits {
  std::chrono::milliseconds compile{std::chrono::minutes(10)};
  std::chrono::milliseconds upload{std::chrono::minutes(3)};  // avrdude, uflash
  std::uint64_t memory_bytes = std::uint64_t{2} << 30;           // per process
};

// The limits of one run; zero means none.
struct RunLimits {
  std::chrono::milliseconds time{0};
  std::uint64_t memory_bytes = 0;
};

// How a run ended.
enum class RunEnd {
  kExited,     // the tool ended by itself, whatever its status
  kNotStarted, // the tool could not be started, or the run failed in the service
  kTimeLimit,  // the tool and what it started were ended at the time limit
  kStopped,    // the service stopped and ended them
};

// The tool runs of one service: their limits, and ending them all when the
// service stops, so that it exits promptly and leaves no tool behind (an
// uploader left holding the board's port blocks the user's next upload).
class ToolRuns {
 public:
  explicit ToolRuns(ToolLimits limits = {});
  ToolRuns(const ToolRuns&) = delete;
  ToolRuns& operator=(const ToolRuns&) = delete;

  RunLimits ForCompile() const { return {limits_.compile, limits_.memory_bytes}; }
  RunLimits ForUpload() const { return {limits_.upload, limits_.memory_bytes}; }

  // Ends every tool that runs now, and every one that starts from now on.
  void StopAll();

  // One tool command at a time in a folder: a compile, an upload or a
  // micro:bit flash holds the folder whose files it writes and reads (the
  // sketch, the build folder and its HEX file, the script) from its first
  // step to its final reply. A replaced page's command runs on to its end,
  // and the newer page's command waits for it, so that two runs never share
  // those files. Turns are given in the order they were asked for.
  class FolderTurn {
   public:
    FolderTurn(FolderTurn&& other) noexcept
        : runs_(std::exchange(other.runs_, nullptr)), folder_(std::move(other.folder_)) {}
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;
    FolderTurn& operator=(FolderTurn&&) = delete;
    ~FolderTurn();

   private:
    friend class ToolRuns;
    FolderTurn(ToolRuns* runs, std::filesystem::path folder) : runs_(runs), folder_(std::move(folder)) {}
    ToolRuns* runs_;
    std::filesystem::path folder_;
  };
  // Waits until the commands that asked before have ended.
  FolderTurn TakeTurn(const std::filesystem::path& folder);

  // Whether the last compile in `folder` built its HEX file, so that an
  // upload never takes a HEX that a failed compile left (a build folder that
  // could not be emptied, a builder ended at its limit). None before this
  // service's first compile there: the HEX file on disk is the last compile's.
  void NoteCompile(const std::filesystem::path& folder, bool built);
  std::optional<bool> LastCompileBuilt(const std::filesystem::path& folder) const;

  // The facts of the last run that a page started, for the report.
  LastToolRun& last_run() const { return *last_run_; }

  // Holds a started process for the length of its run. A process that starts
  // once the service is stopping is ended at once.
  class Entry {
   public:
    Entry(ToolRuns* runs, platform::PipedProcess& process);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // Whether the service's stop ended this run.
    bool stopped() const;

   private:
    ToolRuns* runs_;
    platform::PipedProcess& process_;
  };

 private:
  const ToolLimits limits_;
  const std::shared_ptr<LastToolRun> last_run_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<platform::PipedProcess*> running_;

  // Each folder's queue of turns, kept only while someone holds or waits.
  struct TurnQueue {
    std::uint64_t next = 0;     // the ticket the next asker gets
    std::uint64_t serving = 0;  // the ticket whose turn it is
  };
  std::map<std::filesystem::path, bool> compiles_built_;  // under mutex_

  std::mutex turns_mutex_;
  std::condition_variable turn_ended_;
  std::map<std::filesystem::path, TurnQueue> turns_;
};

}  // namespace mervox::toolchain
