#include "robot/name_lookup.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace mervox::robot {

namespace {

using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

// Helpers running, in the whole process: they outlive the objects that
// started them.
std::atomic<int> running{0};

}  // namespace

struct NameLookup::Answer {
  std::mutex mutex;
  std::condition_variable arrived;
  bool done = false;
  bool cancelled = false;
  error_code error;
  std::vector<tcp::endpoint> endpoints;
};

NameLookup::NameLookup() : answer_(std::make_shared<Answer>()) {}

NameLookup::~NameLookup() = default;

void NameLookup::Cancel() {
  {
    std::lock_guard lock(answer_->mutex);
    answer_->cancelled = true;
  }
  answer_->arrived.notify_all();
}

Result<std::vector<tcp::endpoint>> NameLookup::Run(std::string_view host, std::uint16_t port,
                                                   std::chrono::steady_clock::time_point deadline) {
  const std::string name(host);
  {
    std::lock_guard lock(answer_->mutex);
    if (answer_->cancelled) return Error{ErrorCode::kCancelled, "resolve " + name + ": cancelled"};
  }
  if (running.fetch_add(1) >= kMaxRunning) {
    --running;
    return Error{ErrorCode::kResourceExhausted, "resolve " + name + ": too many name look-ups waiting"};
  }
  try {
    std::thread([answer = answer_, name, port] {
      boost::asio::io_context io;
      tcp::resolver resolver(io);
      error_code error;
      const tcp::resolver::results_type results = resolver.resolve(name, std::to_string(port), error);
      {
        std::lock_guard lock(answer->mutex);
        answer->error = error;
        for (const auto& entry : results) answer->endpoints.push_back(entry.endpoint());
        answer->done = true;
      }
      answer->arrived.notify_all();
      --running;
    }).detach();
  } catch (const std::system_error& e) {
    --running;
    return Error{ErrorCode::kResourceExhausted, "resolve " + name + ": cannot start a look-up: " + e.what()};
  }

  std::unique_lock lock(answer_->mutex);
  answer_->arrived.wait_until(lock, deadline, [&] { return answer_->done || answer_->cancelled; });
  if (answer_->cancelled) return Error{ErrorCode::kCancelled, "resolve " + name + ": cancelled"};
  if (!answer_->done) return Error{ErrorCode::kTimedOut, "resolve " + name + ": no answer in time"};
  const error_code& error = answer_->error;
  if (error == boost::asio::error::host_not_found || error == boost::asio::error::host_not_found_try_again) {
    return Error{ErrorCode::kNotFound, "resolve " + name + ": " + error.message()};
  }
  if (error) return Error{ErrorCode::kIoError, "resolve " + name + ": " + error.message()};
  if (answer_->endpoints.empty()) return Error{ErrorCode::kNotFound, "resolve " + name + ": no address"};
  return std::move(answer_->endpoints);
}

}  // namespace mervox::robot
