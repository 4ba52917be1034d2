#include "robot/raw_get.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "robot/name_lookup.h"
#include "robot/robot_address.h"

namespace mervox::robot {

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// An information text is small; this only guards memory against a peer that
// never stops sending.
constexpr std::uint64_t kMaxBodyBytes = 8 * 1024 * 1024;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Runs `start`'s operation on `io` until it completes or `deadline` passes.
// On the deadline `cancel` makes the operation end, and the result is a
// time-out.
error_code RunUntil(asio::io_context& io, Clock::time_point deadline,
                    const std::function<void(std::function<void(error_code)>)>& start,
                    const std::function<void()>& cancel) {
  // Stays empty until the handler has run, which tells a finished operation, even one that failed,
  // from a passed deadline.
  std::optional<error_code> result;
  start([&](error_code ec) { result = ec; });
  // An io_context that ran out of work stays stopped; without the restart the next operation's run
  // would return at once.
  io.restart();
  io.run_until(deadline);
  if (result) return *result;
  cancel();
  io.restart();
  io.run();  // lets the cancelled operation finish before its objects go
  // Returned even if the operation succeeded during this last run: the deadline decides.
  return asio::error::timed_out;
}

// RunUntil already names a time-out, so operation_aborted here comes from a stop and becomes
// kCancelled; codes not listed stay kIoError.
Error Describe(std::string_view step, const error_code& ec) {
  ErrorCode code = ErrorCode::kIoError;
  if (ec == asio::error::timed_out) code = ErrorCode::kTimedOut;
  if (ec == asio::error::operation_aborted) code = ErrorCode::kCancelled;
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) code = ErrorCode::kNotFound;
  return Error{code, std::string(step) + ": " + ec.message()};
}

}  // namespace

class RobotRequest::Exchange {
 public:
  Exchange(const HttpLimits& limits, RequestStop* stop)
      : start_(Clock::now()),
        end_(start_ + limits.exchange),
        connected_by_(std::min(end_, start_ + limits.connect)),
        socket_(io_),
        stop_(stop) {
    // The stop may come from any thread: it hands the abort to this
    // request's own I/O, which runs it at once or at its next step.
    abort_ = [this] {
      lookup_.Cancel();
      asio::post(io_, [this] { Abort(); });
    };
    if (stop_ && !stop_->Enter(&abort_)) {
      stop_ = nullptr;
      stopped_ = true;
    }
  }

  ~Exchange() {
    // Waits for a StopAll that is running, since that holds the same lock, so no abort can reach
    // the members once they are being destroyed.
    if (stop_) stop_->Leave(&abort_);
  }

  Status Resolve(std::string_view host, std::uint16_t port) {
    if (stopped_) return Error{ErrorCode::kCancelled, "the service stops"};
    if (!IsRobotHost(host)) return Error{ErrorCode::kInvalidArgument, "robot address is not a plain host"};
    host_ = std::string(host);
    port_ = port;
    std::vector<tcp::endpoint> found;
    error_code ec;
    const asio::ip::address literal = asio::ip::make_address(host_, ec);
    if (!ec) {
      found.emplace_back(literal, port);
    } else {
      Result<std::vector<tcp::endpoint>> looked_up = lookup_.Run(host_, port, connected_by_);
      if (!looked_up.ok()) return looked_up.status();
      found = std::move(*looked_up);
    }
    // The addresses connected to are the ones checked here: no second lookup
    // that could answer differently.
    Result<std::vector<platform::InterfaceAddress>> own = platform::ListInterfaceAddresses();
    if (!own.ok()) return Error{ErrorCode::kIoError, "cannot tell this machine's addresses: " + own.message()};
    for (const tcp::endpoint& endpoint : found) {
      if (IsRobotAddress(endpoint.address()) && !IsInterfaceAddress(endpoint.address(), *own)) {
        endpoints_.push_back(endpoint);
      }
    }
    if (endpoints_.empty()) {
      return Error{ErrorCode::kInvalidArgument, "robot address " + host_ + " is this machine or no single host"};
    }
    return {};
  }

  Result<std::string> Get(std::string_view target) {
    if (stopped_) return Error{ErrorCode::kCancelled, "the service stops"};
    if (endpoints_.empty()) return Error{ErrorCode::kInvalidArgument, "robot address not resolved"};
    // A line feed in the target would end the request line and let the rest pass as headers.
    if (std::any_of(target.begin(), target.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); })) {
      return Error{ErrorCode::kInvalidArgument, "request target holds a control character"};
    }
    if (error_code ec = Connect()) return Describe("connect", ec);
    if (error_code ec = Send(target)) return Describe("send", ec);
    Result<std::string> body = Receive();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    return body;
  }

 private:
  error_code Connect() {
    return RunUntil(
        io_, connected_by_,
        [&](auto done) {
          // Tries the addresses in order until one accepts; all attempts share the one deadline.
          asio::async_connect(socket_, endpoints_, [done](error_code e, const tcp::endpoint&) { done(e); });
        },
        [&] { Abort(); });
  }

  error_code Send(std::string_view target) {
    request_.method(bhttp::verb::get);
    request_.target(boost::beast::string_view(target.data(), target.size()));  // written as it is: Beast neither checks nor escapes it
    request_.version(11);
    const std::string host = host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]";
    request_.set(bhttp::field::host, host + ":" + std::to_string(port_));
    return RunUntil(
        io_, end_,
        [&](auto done) {
          bhttp::async_write(socket_, request_, [done](error_code e, std::size_t) { done(e); });
        },
        [&] { Abort(); });
  }

  Result<std::string> Receive() {
    bhttp::response_parser<bhttp::string_body> parser;
    // A body over 8388608 bytes ends the read with an error, so no shortened text is returned.
    parser.body_limit(kMaxBodyBytes);
    boost::beast::flat_buffer buffer;
    const error_code ec = RunUntil(
        io_, end_,
        [&](auto done) {
          bhttp::async_read(socket_, buffer, parser, [done](error_code e, std::size_t) { done(e); });
        },
        [&] { Abort(); });
    if (ec) return Describe("receive", ec);
    return std::move(parser.release().body());
  }

  // Closing the socket makes a pending operation finish with operation_aborted, which is what
  // RunUntil's second run waits for.
  void Abort() {
    error_code ignored;
    socket_.close(ignored);
  }

  const Clock::time_point start_;
  const Clock::time_point end_;
  const Clock::time_point connected_by_;
  asio::io_context io_;
  NameLookup lookup_;
  tcp::socket socket_;
  bhttp::request<bhttp::empty_body> request_;
  RequestStop* stop_;
  RequestStop::Abort abort_;
  bool stopped_ = false;
  std::string host_;
  std::uint16_t port_ = 0;
  std::vector<tcp::endpoint> endpoints_;
};

RobotRequest::RobotRequest(const HttpLimits& limits, RequestStop* stop)
    : exchange_(std::make_unique<Exchange>(limits, stop)) {}

// Defined here because unique_ptr needs the complete Exchange to delete it.
RobotRequest::~RobotRequest() = default;

Status RobotRequest::Resolve(std::string_view host, std::uint16_t port) { return exchange_->Resolve(host, port); }

Result<std::string> RobotRequest::Get(std::string_view target) { return exchange_->Get(target); }

Result<std::string> RawGet(std::string_view host, std::uint16_t port, std::string_view target,
                           const HttpLimits& limits, RequestStop* stop) {
  RobotRequest request(limits, stop);
  if (Status resolved = request.Resolve(host, port); !resolved) return resolved;
  return request.Get(target);
}

}  // namespace mervox::robot
