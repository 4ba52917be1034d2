#include "http/session.h"

#include <boost/beast/http.hpp>

#include "http/await.h"

namespace mervox::http {

namespace beast = boost::beast;
namespace bh = beast::http;

namespace {

// Large enough for any form a page sends, multipart included.
constexpr std::uint64_t kBodyLimit = 64ull * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// The answer to a request that could not be read, or nothing to send.
std::optional<Response> ReadFailureAnswer(const boost::system::error_code& error) {
  Response res;
  if (error == bh::error::header_limit) {
    res.result(bh::status::request_header_fields_too_large);
  } else if (error == bh::error::body_limit) {
    res.result(bh::status::payload_too_large);
  } else if (error.category() == bh::make_error_code(bh::error::bad_method).category()) {
    res.result(bh::status::bad_request);
  } else {
    return std::nullopt;  // the connection itself failed
  }
  res.version(11);
  res.set(bh::field::content_type, "text/plain; charset=utf-8");
  res.set(bh::field::connection, "close");
  res.body() = std::string(bh::obsolete_reason(res.result())) + "\n";
  res.prepare_payload();
  return res;
}

}  // namespace

Session::Session(boost::asio::ip::tcp::socket socket, const Dispatcher& dispatcher, app::ServiceContext& service)
    : executor_(socket.get_executor()), stream_(std::move(socket)), dispatcher_(dispatcher), service_(service) {}

void Session::Run() {
  const auto& executor = executor_;
  boost::system::error_code ignored;
  const unsigned short local_port = stream_.socket().local_endpoint(ignored).port();
  beast::flat_buffer buffer;

  while (!aborted_) {
    bh::request_parser<bh::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    IoResult read = Await(executor, [&](auto handler) { bh::async_read(stream_, buffer, parser, std::move(handler)); });
    if (read.error) {
      if (auto answer = ReadFailureAnswer(read.error)) {
        Await(executor, [&](auto handler) { bh::async_write(stream_, *answer, std::move(handler)); });
      }
      break;
    }

    Request request = parser.release();
    Response response{bh::status::ok, request.version()};
    Context context(request, response, service_, [this](const Request& r) { return Upgrade(r); });
    dispatcher_.Handle(context, local_port);
    if (context.upgraded()) break;  // the WebSocket handler has run its course

    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    IoResult write = Await(executor, [&](auto handler) { bh::async_write(stream_, response, std::move(handler)); });
    if (write.error || !response.keep_alive()) break;
  }
  CloseSocket();
  done_ = true;
}

Result<std::shared_ptr<WsConnection>> Session::Upgrade(const Request& request) {
  std::shared_ptr<WsConnection> ws;
  RunOn(executor_, [&] {
    if (aborted_) return;
    ws = std::make_shared<WsConnection>(std::move(stream_));
    websocket_ = ws;
  });
  if (!ws) return Error{"connection closed"};
  Status accepted = ws->Accept(request);
  if (!accepted.ok()) {
    ws->Abort();
    return Error{accepted.message()};
  }
  return ws;
}

void Session::CloseSocket() {
  RunOn(executor_, [&] {
    if (websocket_) return;  // the WebSocket's owner closes it
    boost::system::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  });
}

void Session::Abort() {
  aborted_ = true;
  boost::asio::post(executor_, [self = shared_from_this()] {
    if (self->websocket_) {
      self->websocket_->Abort();
      return;
    }
    boost::system::error_code ignored;
    self->stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    self->stream_.socket().close(ignored);
  });
}

}  // namespace mervox::http
