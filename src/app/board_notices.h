#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/usb_boards.h"

namespace mervox::app {

// The user's one balloon about a board that was plugged in and has no port
// that a page could list: which board, why, and what to do.
std::string PortlessBalloon(const platform::PortlessBoard& board);

// The report's line for such a board: its USB ID, kind, cause and fix.
std::string PortlessReportLine(const platform::PortlessBoard& board);

// Tells the user once of each board without a port: at the first look of
// the boards plugged in then, and later of each one that comes (or comes
// back). Looks are made after a device change, from any thread.
class BoardNotices {
 public:
  using Finder = std::function<std::vector<platform::PortlessBoard>()>;
  using Notify = std::function<void(const std::string& balloon)>;

  BoardNotices(Finder find, Notify notify) : find_(std::move(find)), notify_(std::move(notify)) {}

  void Look();

 private:
  const Finder find_;
  const Notify notify_;
  std::mutex mutex_;
  std::set<std::string> shown_;  // the boards of the last look, by where and cause
};

}  // namespace mervox::app
