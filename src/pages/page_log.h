#pragma once

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pages/pages.h"

namespace mervox::pages {

// Which page holds each endpoint, since when and from which origin, for the
// diagnostics report.
class PageLog {
 public:
  struct Entry {
    std::chrono::system_clock::time_point since;
    std::string origin;
  };

  // `connection` names the connection (any stable address) so that the end
  // of a replaced one does not clear its successor.
  void Opened(Page page, const void* connection, std::string origin) {
    std::lock_guard lock(mutex_);
    slots_[Index(page)] = Slot{connection, Entry{std::chrono::system_clock::now(), std::move(origin)}};
  }
  void Closed(Page page, const void* connection) {
    std::lock_guard lock(mutex_);
    std::optional<Slot>& slot = slots_[Index(page)];
    if (slot && slot->connection == connection) slot.reset();
  }
  std::optional<Entry> Get(Page page) const {
    std::lock_guard lock(mutex_);
    const std::optional<Slot>& slot = slots_[Index(page)];
    if (!slot) return std::nullopt;
    return slot->entry;
  }

  // A request of an allowed page's arrived (any route, pre-flights too): the
  // browser's gate let it through.
  void Reached(std::string_view origin) {
    std::lock_guard lock(mutex_);
    last_reached_ = Entry{std::chrono::system_clock::now(), std::string(origin)};
  }
  std::optional<Entry> LastReached() const {
    std::lock_guard lock(mutex_);
    return last_reached_;
  }

 private:
  struct Slot {
    const void* connection;
    Entry entry;
  };
  static std::size_t Index(Page page) { return static_cast<std::size_t>(page); }

  mutable std::mutex mutex_;
  std::array<std::optional<Slot>, kAllPages.size()> slots_;
  std::optional<Entry> last_reached_;
};

}  // namespace mervox::pages
