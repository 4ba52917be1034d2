#include "toolchain/last_run.h"

namespace mervox::toolchain {

std::uint64_t LastToolRun::Begin(const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  facts_ = ToolRunFacts{};
  facts_->args = args;
  facts_->start = std::chrono::system_clock::now();
  started_ = std::chrono::steady_clock::now();
  lines_.clear();
  return ++run_;
}

void LastToolRun::Lines(std::uint64_t run, const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  if (run != run_) return;  // a newer run took over
  // Only the last lines are kept: the earlier ones of a long batch are not copied.
  const std::size_t skip = lines.size() > kKeptLines ? lines.size() - kKeptLines : 0;
  for (std::size_t i = skip; i < lines.size(); ++i) {
    lines_.push_back(lines[i].substr(0, kKeptLineBytes));
    if (lines_.size() > kKeptLines) lines_.pop_front();
  }
}

void LastToolRun::Lines(std::uint64_t run, const LineBatch& lines) {
  std::lock_guard lock(mutex_);
  if (run != run_) return;
  const std::size_t skip = lines.size() > kKeptLines ? lines.size() - kKeptLines : 0;
  for (std::size_t i = skip; i < lines.size(); ++i) {
    // The oldest kept line's buffer takes the new one: no allocation a line.
    std::string kept;
    if (lines_.size() == kKeptLines) {
      kept = std::move(lines_.front());
      lines_.pop_front();
    }
    kept.assign(lines[i].substr(0, kKeptLineBytes));
    lines_.push_back(std::move(kept));
  }
}

void LastToolRun::End(std::uint64_t run, RunEnd how) {
  std::lock_guard lock(mutex_);
  if (run != run_ || !facts_) return;
  facts_->ended = true;
  facts_->how = how;
  facts_->duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
}

std::optional<ToolRunFacts> LastToolRun::Get() const {
  std::lock_guard lock(mutex_);
  if (!facts_) return std::nullopt;
  ToolRunFacts facts = *facts_;
  facts.last_lines.assign(lines_.begin(), lines_.end());
  if (!facts.ended) {
    facts.duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  }
  return facts;
}

}  // namespace mervox::toolchain
