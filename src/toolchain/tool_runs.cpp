#include "toolchain/tool_runs.h"

#include <algorithm>

#include "toolchain/last_run.h"

namespace mervox::toolchain {

ToolRuns::ToolRuns(ToolLimits limits) : limits_(limits), last_run_(std::make_shared<LastToolRun>()) {}

void ToolRuns::StopAll() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  // Under the lock: an entry cannot leave, so no process goes away meanwhile.
  for (platform::PipedProcess* process : running_) process->Terminate();
}

ToolRuns::Entry::Entry(ToolRuns* runs, platform::PipedProcess& process) : runs_(runs), process_(process) {
  if (!runs_) return;
  std::lock_guard lock(runs_->mutex_);
  runs_->running_.push_back(&process_);
  if (runs_->stopping_) process_.Terminate();
}

ToolRuns::Entry::~Entry() {
  if (!runs_) return;
  std::lock_guard lock(runs_->mutex_);
  auto& running = runs_->running_;
  running.erase(std::remove(running.begin(), running.end(), &process_), running.end());
}

void ToolRuns::NoteCompile(const std::filesystem::path& folder, bool built) {
  std::lock_guard lock(mutex_);
  compiles_built_[folder] = built;
}

std::optional<bool> ToolRuns::LastCompileBuilt(const std::filesystem::path& folder) const {
  std::lock_guard lock(mutex_);
  const auto at = compiles_built_.find(folder);
  if (at == compiles_built_.end()) return std::nullopt;
  return at->second;
}

ToolRuns::FolderTurn ToolRuns::TakeTurn(const std::filesystem::path& folder) {
  std::unique_lock lock(turns_mutex_);
  TurnQueue& queue = turns_[folder];
  const std::uint64_t ticket = queue.next++;
  turn_ended_.wait(lock, [&] { return queue.serving == ticket; });
  return FolderTurn(this, folder);
}

ToolRuns::FolderTurn::~FolderTurn() {
  if (!runs_) return;
  {
    std::lock_guard lock(runs_->turns_mutex_);
    auto at = runs_->turns_.find(folder_);
    if (++at->second.serving == at->second.next) runs_->turns_.erase(at);  // nobody waits
  }
  runs_->turn_ended_.notify_all();
}

bool ToolRuns::Entry::stopped() const {
  if (!runs_) return false;
  std::lock_guard lock(runs_->mutex_);
  return runs_->stopping_;
}

}  // namespace mervox::toolchain
