#include "http/session.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>

#include "http/await.h"

namespace mervox::http {

namespace beast = boost::beast;
namespace bh = beast::http;

namespace {

// Large enough for any form a page sends, multipart included.
constexpr std::uint64_t kBodyLimit = 64ull * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// The read buffer never holds more than a header's worth of bytes that the
// parser has not taken yet. This also bounds a chunked body's trailer
// fields, which the parser would otherwise gather without limit (and which
// it cannot store at all beyond 64 KiB a field).
constexpr std::size_t kReadBufferLimit = kHeaderLimit;

// The answer to a request that could not be read, or nothing to send.
std::optional<Response> ReadFailureAnswer(const boost::system::error_code& error) {
  Response res;
  if (error == bh::error::end_of_stream) return std::nullopt;  // the peer is done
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

Session::Session(boost::asio::ip::tcp::socket socket, SessionServices services)
    : executor_(socket.get_executor()),
      stream_(std::move(socket)),
      services_(services),
      buffer_(kReadBufferLimit) {
  boost::system::error_code ignored;
  local_port_ = stream_.socket().local_endpoint(ignored).port();
}

void Session::Start() {
  boost::asio::post(executor_, [self = shared_from_this()] { self->ReadRequest(); });
}

void Session::ReadRequest() {
  if (aborted_) return Close();
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  bh::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
    self->OnRead(error);
  });
}

void Session::OnRead(boost::system::error_code error) {
  if (error) {
    std::optional<Response> answer = ReadFailureAnswer(error);
    if (!answer || aborted_) return Close();
    auto owned = std::make_shared<Response>(std::move(*answer));
    bh::async_write(stream_, *owned, [self = shared_from_this(), owned](boost::system::error_code, std::size_t) {
      self->Close();
    });
    return;
  }
  request_ = parser_->release();
  parser_.reset();
  Dispatch();
}

void Session::Dispatch() {
  if (aborted_) return Close();
  response_ = Response{bh::status::ok, request_.version()};
  context_ = std::make_unique<Context>(request_, response_,
                                       [this](const Request& r, const Context::Claim& claim) { return Upgrade(r, claim); });
  Dispatcher::Plan plan = services_.dispatcher.Prepare(*context_, local_port_);
  auto self = shared_from_this();
  auto answer_on_strand = [self] { boost::asio::post(self->executor_, [self] { self->Answer(); }); };

  switch (plan.where) {
    case Dispatcher::Where::kAnswered:
      return Answer();
    case Dispatcher::Where::kInline:
      plan.run();
      return Answer();
    case Dispatcher::Where::kBlocking:
      services_.blocking.Post([run = std::move(plan.run), answer_on_strand] {
        run();
        answer_on_strand();
      });
      return;
    case Dispatcher::Where::kOwnThread: {
      // A foreign page is refused at once and touches nothing: it takes no
      // thread of the endpoint's.
      if (!context_->OriginAllowed() || !plan.page) {
        plan.run();
        return Answer();
      }
      Status started = services_.join_threads.Start(
          *plan.page, [self, run = std::move(plan.run), answer_on_strand](JoinThreads::Turn& turn) {
            self->context_->set_take_turn([&turn] { return turn.Take(); });
            run();
            // A refused upgrade still has its HTTP answer to send.
            if (!self->context_->upgraded()) answer_on_strand();
          });
      if (!started.ok()) {
        // This connection alone goes; the service goes on.
        services_.console.Print("Cannot serve WebSocket connection: " + started.message() + "\n");
        Close();
      }
      return;
    }
  }
}

void Session::Answer() {
  if (context_ && context_->upgraded()) return;  // the WebSocket layer owns the connection
  if (aborted_) return Close();
  response_.keep_alive(request_.keep_alive());
  response_.prepare_payload();
  bh::async_write(stream_, response_, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
    self->context_.reset();
    if (error || !self->response_.keep_alive()) return self->Close();
    self->ReadRequest();
  });
}

void Session::Close() {
  if (websocket_) return;  // the WebSocket's owner closes it
  boost::system::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
}

Result<std::shared_ptr<WsConnection>> Session::Upgrade(const Request& request, const Context::Claim& claim) {
  std::shared_ptr<WsConnection> ws;
  RunOn(executor_, [&] {
    if (aborted_) return;
    ws = std::make_shared<WsConnection>(std::move(stream_), services_.page_stall_limit);
    websocket_ = ws;
  });
  if (!ws) return Error{ErrorCode::kClosed, "connection closed"};
  if (claim) claim(ws);
  Status accepted = ws->Accept(request);
  if (!accepted.ok()) {
    ws->Abort();
    return Error{accepted.code(), accepted.message()};
  }
  return ws;
}

void Session::Abort() {
  aborted_ = true;
  boost::asio::post(executor_, [self = shared_from_this()] {
    if (self->websocket_) {
      self->websocket_->Abort();
      return;
    }
    self->Close();
  });
}

}  // namespace mervox::http
