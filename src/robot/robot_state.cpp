/*
 * Keeps the shared robot values and ends waiting work on shutdown. RobotState guards its strings
 * and its flag with one mutex; Shutdown sets the flag, wakes Wait and then calls StopAll on its
 * RequestStop. RequestStops form a tree: a stop runs down from parent to children, registrations
 * run up from child to parent. A child must be destroyed before its parent.
 */
#include "robot/robot_state.h"

#include <utility>

namespace mervox::robot {

RobotState::RobotState(RobotSettings settings) : settings_(std::move(settings)) {}

std::string RobotState::BotIP() const {
  std::lock_guard lock(mutex_);
  return bot_ip_;
}

void RobotState::SetBotIP(std::string address) {
  std::lock_guard lock(mutex_);
  bot_ip_ = std::move(address);
}

std::string RobotState::BotInfoStr() const {
  std::lock_guard lock(mutex_);
  return bot_info_str_;
}

void RobotState::SetBotInfoStr(std::string info) {
  std::lock_guard lock(mutex_);
  bot_info_str_ = std::move(info);
}

bool RobotState::Wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for returns the flag's value, so a shutdown that came before the call also gives false
  // without waiting.
  return !shutdown_signal_.wait_for(lock, duration, [&] { return shutting_down_; });
}

bool RobotState::ShuttingDown() const {
  std::lock_guard lock(mutex_);
  return shutting_down_;
}

void RobotState::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
  }
  shutdown_signal_.notify_all();
  requests_.StopAll();
}

RequestStop::RequestStop(RequestStop* parent) : parent_(parent) {
  if (!parent_) return;
  std::lock_guard lock(parent_->mutex_);
  parent_->children_.push_back(this);
  // Copied under the parent's lock, so a child made during or after a StopAll cannot miss it.
  stopped_ = parent_->stopped_;
}

RequestStop::~RequestStop() {
  if (!parent_) return;
  std::lock_guard lock(parent_->mutex_);
  std::erase(parent_->children_, this);
}

bool RequestStop::Enter(const Abort* abort) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    in_flight_.push_back(abort);
  }
  // Outside the own lock: the parent's StopAll takes the parent's lock, then
  // each child's.
  if (parent_ && !parent_->Enter(abort)) {
    std::lock_guard lock(mutex_);
    std::erase(in_flight_, abort);
    return false;
  }
  return true;
}

void RequestStop::Leave(const Abort* abort) {
  {
    std::lock_guard lock(mutex_);
    std::erase(in_flight_, abort);
  }
  if (parent_) parent_->Leave(abort);
}

// An abort registered through a child is also in the parent's list, so a parent's stop calls it
// twice and it must bear that. It must not call Enter or Leave, which would take the held lock
// again.
void RequestStop::StopAll() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Under the lock, so that no request leaves (and goes away) meanwhile, and
  // no child goes away either.
  for (const Abort* abort : in_flight_) (*abort)();
  for (RequestStop* child : children_) child->StopAll();
  stop_signal_.notify_all();
}

bool RequestStop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool RequestStop::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stop_signal_.wait_for(lock, duration, [&] { return stopped_; });
}

}  // namespace mervox::robot
