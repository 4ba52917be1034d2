#pragma once

// A test's reader of a serial port, the way the pump reads one: one
// asynchronous read at a time on a strand of an I/O thread (the reader's
// own), each chunk collected for the test to wait for. Every wait has its
// own bound and says what it waited for when that passes.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/serial_port.h"
#include "support/watchdog.h"
#include "util/status.h"

namespace mervox::testing {

class PortReader {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts reading `port` at once; the port must outlive the reader, which
  // is then the port's only reader.
  explicit PortReader(platform::SerialPort& port, std::size_t read_size = 4096)
      : port_(port), buffer_(read_size), thread_([this] { io_.run(); }) {
    boost::asio::post(strand_, [this] { ReadNext(); });
  }

  // Closes the port, which ends the read, and only then stops the thread:
  // Close lets go of the port's reader on the strand.
  ~PortReader() {
    Watchdog bound(std::chrono::seconds(10), "closing a port that a PortReader reads");
    port_.Close();
    work_.reset();
    thread_.join();
  }

  PortReader(const PortReader&) = delete;
  PortReader& operator=(const PortReader&) = delete;

  // Waits until what came and was not taken holds `text`; takes it all.
  // A failure when `limit` passes or the read ends first.
  std::string WaitFor(std::string_view text, std::chrono::milliseconds limit) {
    return WaitUntil(limit, "\"" + std::string(text) + "\"",
                     [&] { return pending_.find(text) != std::string::npos; });
  }

  // Waits until at least `count` bytes came and were not taken; takes them all.
  std::string WaitFor(std::size_t count, std::chrono::milliseconds limit) {
    return WaitUntil(limit, std::to_string(count) + " bytes", [&] { return pending_.size() >= count; });
  }

  // Everything that comes in `window` (or until the read ends), taken.
  std::string CollectFor(std::chrono::milliseconds window) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, window, [&] { return ended_.has_value(); });
    return std::exchange(pending_, {});
  }

  // What came and was not taken, taken.
  std::string Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, {});
  }

  // Waits until no byte came for `quiet` and drops what came; so a test
  // leaves the line empty. A failure when that takes longer than `limit`.
  bool DrainUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto silent_until = last_bytes_ + quiet;
      if (ended_ || Clock::now() >= silent_until) break;
      if (Clock::now() >= deadline) {
        ADD_FAILURE() << "the port never fell silent for " << quiet.count() << " ms within " << limit.count()
                      << " ms";
        return false;
      }
      changed_.wait_until(lock, std::min(silent_until, deadline));
    }
    pending_.clear();
    return true;
  }

  // Waits until the read ended (the port closed, the device went) and gives
  // why; kTimedOut when it did not end within `limit`.
  Status WaitForEnd(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return ended_.has_value(); })) {
      return Error{ErrorCode::kTimedOut, "the read did not end within " + std::to_string(limit.count()) + " ms"};
    }
    return *ended_;
  }

  // Why the read ended, if it has.
  std::optional<Status> Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  // On the strand, with no read outstanding.
  void ReadNext() {
    port_.AsyncRead(strand_, buffer_.data(), buffer_.size(), [this](Result<std::size_t> n) {
      {
        std::lock_guard lock(mutex_);
        if (!strand_.running_in_this_thread()) {
          ended_ = Error{ErrorCode::kFailed, "a read completed off its strand"};
        } else if (!n.ok()) {
          ended_ = n.status();
        } else {
          pending_.append(buffer_.data(), *n);
          last_bytes_ = Clock::now();
        }
      }
      changed_.notify_all();
      if (n.ok() && strand_.running_in_this_thread()) ReadNext();
    });
  }

  template <class Done>
  std::string WaitUntil(std::chrono::milliseconds limit, const std::string& what, Done done) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return done() || ended_.has_value(); }) || !done()) {
      ADD_FAILURE() << "waited " << limit.count() << " ms for " << what << " from the port; "
                    << (ended_ ? "the read ended: " + ended_->message() : std::string("it did not come"))
                    << "; came: \"" << pending_ << "\"";
    }
    return std::exchange(pending_, {});
  }

  platform::SerialPort& port_;
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  const platform::ReadStrand strand_ = boost::asio::make_strand(boost::asio::any_io_executor(io_.get_executor()));
  std::vector<char> buffer_;  // the outstanding read's; used only on the strand

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;  // came and not taken
  Clock::time_point last_bytes_ = Clock::now();
  std::optional<Status> ended_;

  std::thread thread_;  // last: runs once the rest is made
};

}  // namespace mervox::testing
