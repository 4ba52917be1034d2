#include "robot/raw_get.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "util/strings.h"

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

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool AllOf(std::string_view text, bool (*allowed)(unsigned char)) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return allowed(static_cast<unsigned char>(c)); });
}

bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }
bool IsIpv6Char(unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }
bool IsDigit(unsigned char c) { return std::isdigit(c); }

Result<std::string> CheckPort(std::string_view port) {
  if (port.empty()) return std::string("80");
  if (port.size() > 5 || !AllOf(port, IsDigit)) return Error{ErrorCode::kInvalidArgument, "URL has a bad port"};
  const int value = std::stoi(std::string(port));
  if (value < 1 || value > 65535) return Error{ErrorCode::kInvalidArgument, "URL has a bad port"};
  return std::string(port);
}

// Runs `start`'s operation on `io` until it completes or `deadline` passes.
// On the deadline `cancel` makes the operation end, and the result is a
// time-out.
error_code RunUntil(asio::io_context& io, Clock::time_point deadline,
                    const std::function<void(std::function<void(error_code)>)>& start,
                    const std::function<void()>& cancel) {
  std::optional<error_code> result;
  start([&](error_code ec) { result = ec; });
  io.restart();
  io.run_until(deadline);
  if (result) return *result;
  cancel();
  io.restart();
  io.run();  // lets the cancelled operation finish before its objects go
  return asio::error::timed_out;
}

Error Describe(std::string_view step, const error_code& ec) {
  ErrorCode code = ErrorCode::kIoError;
  if (ec == asio::error::timed_out) code = ErrorCode::kTimedOut;
  if (ec == asio::error::operation_aborted) code = ErrorCode::kCancelled;
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) code = ErrorCode::kNotFound;
  return Error{code, std::string(step) + ": " + ec.message()};
}

class Exchange {
 public:
  Exchange(const HttpUrl& url, const HttpLimits& limits)
      : url_(url),
        start_(Clock::now()),
        end_(start_ + limits.exchange),
        connected_by_(std::min(end_, start_ + limits.connect)),
        resolver_(io_),
        socket_(io_) {}

  Result<std::string> Run(RequestStop* stop) {
    // The stop may come from any thread: it hands the abort to this
    // request's own I/O, which runs it at once or at its next step.
    const RequestStop::Abort abort = [this] {
      asio::post(io_, [this] {
        resolver_.cancel();
        Abort();
      });
    };
    if (stop && !stop->Enter(&abort)) return Error{ErrorCode::kCancelled, "the service stops"};
    struct Leave {
      RequestStop* stop;
      const RequestStop::Abort* abort;
      ~Leave() {
        if (stop) stop->Leave(abort);
      }
    } leave{stop, &abort};

    Result<std::vector<tcp::endpoint>> endpoints = Resolve();
    if (!endpoints) return Error{endpoints.code(), endpoints.message()};
    if (error_code ec = Connect(*endpoints)) return Describe("connect", ec);
    if (error_code ec = Send()) return Describe("send", ec);
    Result<std::string> body = Receive();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    return body;
  }

 private:
  Result<std::vector<tcp::endpoint>> Resolve() {
    error_code ec;
    const auto port = static_cast<unsigned short>(std::stoi(url_.port));
    const asio::ip::address address = asio::ip::make_address(url_.host, ec);
    if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};

    std::vector<tcp::endpoint> found;
    ec = RunUntil(
        io_, connected_by_,
        [&](auto done) {
          resolver_.async_resolve(url_.host, url_.port,
                                  [&found, done](error_code e, const tcp::resolver::results_type& results) {
                                    for (const auto& entry : results) found.push_back(entry.endpoint());
                                    done(e);
                                  });
        },
        [&] { resolver_.cancel(); });
    if (ec) return Describe("resolve " + url_.host, ec);
    if (found.empty()) return Error{ErrorCode::kNotFound, "resolve " + url_.host + ": no address"};
    return found;
  }

  error_code Connect(const std::vector<tcp::endpoint>& endpoints) {
    return RunUntil(
        io_, connected_by_,
        [&](auto done) {
          asio::async_connect(socket_, endpoints, [done](error_code e, const tcp::endpoint&) { done(e); });
        },
        [&] { Abort(); });
  }

  error_code Send() {
    request_.method(bhttp::verb::get);
    request_.target(url_.target);  // written as it is: Beast neither checks nor escapes it
    request_.version(11);
    request_.set(bhttp::field::host, url_.authority);
    return RunUntil(
        io_, end_,
        [&](auto done) {
          bhttp::async_write(socket_, request_, [done](error_code e, std::size_t) { done(e); });
        },
        [&] { Abort(); });
  }

  Result<std::string> Receive() {
    bhttp::response_parser<bhttp::string_body> parser;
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

  void Abort() {
    error_code ignored;
    socket_.close(ignored);
  }

  const HttpUrl& url_;
  const Clock::time_point start_;
  const Clock::time_point end_;
  const Clock::time_point connected_by_;
  asio::io_context io_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  bhttp::request<bhttp::empty_body> request_;
};

}  // namespace

Result<HttpUrl> ParseHttpUrl(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); })) {
    return Error{ErrorCode::kInvalidArgument, "URL holds a control character"};
  }
  constexpr std::string_view kScheme = "http://";
  if (!StartsWithIgnoringCase(url, kScheme)) return Error{ErrorCode::kInvalidArgument, "not an http URL"};
  const std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);

  HttpUrl parsed;
  parsed.authority = std::string(authority);
  parsed.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  std::string_view host;
  std::string_view after_host;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error{ErrorCode::kInvalidArgument, "URL has a bad host"};
    host = authority.substr(1, close - 1);
    after_host = authority.substr(close + 1);
    if (!AllOf(host, IsIpv6Char)) return Error{ErrorCode::kInvalidArgument, "URL has a bad host"};
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    after_host = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (!AllOf(host, IsNameChar)) return Error{ErrorCode::kInvalidArgument, "URL has a bad host"};
  }
  if (host.empty()) return Error{ErrorCode::kInvalidArgument, "URL has no host"};
  if (!after_host.empty() && after_host.front() != ':') return Error{ErrorCode::kInvalidArgument, "URL has a bad host"};
  Result<std::string> port = CheckPort(after_host.empty() ? after_host : after_host.substr(1));
  if (!port) return Error{port.code(), port.message()};
  parsed.host = std::string(host);
  parsed.port = std::move(*port);
  return parsed;
}

Result<std::string> RawGet(std::string_view url, const HttpLimits& limits, RequestStop* stop) {
  Result<HttpUrl> parsed = ParseHttpUrl(url);
  if (!parsed) return Error{parsed.code(), parsed.message()};
  return Exchange(*parsed, limits).Run(stop);
}

}  // namespace mervox::robot
