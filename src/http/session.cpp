#include "http/session.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>

#include "http/await.h"
#include "http/on_strand.h"

namespace mervox::http {

namespace beast = boost::beast;
namespace bh = beast::http;

namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// The read buffer never holds more than a header's worth of bytes that the
// parser has not taken yet. This also bounds a chunked body's trailer
// fields, which the parser would otherwise gather without limit (and which
// it cannot store at all beyond 64 KiB a field).
constexpr std::size_t kReadBufferLimit = kHeaderLimit;

// The refusal of a request that could not be read, or none when there is
// nobody to answer.
std::optional<unsigned> ReadFailureStatus(const boost::system::error_code& error) {
  if (error == bh::error::end_of_stream) return std::nullopt;  // the peer is done
  if (error == bh::error::header_limit) return 431;
  if (error == bh::error::body_limit) return 413;  // a chunked body past the limit
  if (error.category() == bh::make_error_code(bh::error::bad_method).category()) return 400;
  return std::nullopt;  // the connection itself failed
}

// How long a refused connection may go on sending before it is closed. Its
// input is dropped meanwhile, so that the peer gets to read the answer
// instead of a reset.
constexpr std::chrono::seconds kDropInputLimit{2};

Response PlainAnswer(unsigned status) {
  Response res;
  res.version(11);
  res.result(status);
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

Session::~Session() { ReleaseBody(); }

void Session::Start() {
  boost::asio::post(executor_, [self = shared_from_this()] { self->ReadRequest(); });
}

void Session::ReadRequest() {
  assert(RunningInStrand(executor_));
  if (aborted_) return Close();
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // The body's size is judged once the header is judged (OnHeader).
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  bh::async_read_header(stream_, buffer_, *parser_,
                        [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                          self->OnHeader(error);
                        });
}

void Session::OnHeader(boost::system::error_code error) {
  assert(RunningInStrand(executor_));
  if (error) return OnRead(error);
  if (aborted_) return Close();
  if (std::optional<unsigned> refusal = services_.dispatcher.RefusalFromHeader(parser_->get(), local_port_)) {
    return Refuse(*refusal);
  }
  // A chunked body may grow to the limit; a declared one is its length.
  const boost::optional<std::uint64_t> length = parser_->content_length();
  const bool chunked = parser_->chunked();
  if (length && *length > kBodyLimit) return Refuse(413);
  const std::uint64_t reserve = chunked ? kBodyLimit : length.value_or(0);
  if (reserve > 0 && !services_.bodies.Reserve(reserve)) return Refuse(503);
  reserved_ = reserve;
  parser_->body_limit(kBodyLimit);
  if (parser_->is_done()) return OnRead({});
  bh::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
    self->OnRead(error);
  });
}

void Session::OnRead(boost::system::error_code error) {
  assert(RunningInStrand(executor_));
  if (error) {
    std::optional<unsigned> refusal = ReadFailureStatus(error);
    if (!refusal || aborted_) return Close();
    return Refuse(*refusal);
  }
  request_ = parser_->release();
  parser_.reset();
  Dispatch();
}

void Session::Refuse(unsigned status) {
  assert(RunningInStrand(executor_));
  parser_.reset();
  ReleaseBody();
  auto owned = std::make_shared<Response>(PlainAnswer(status));
  bh::async_write(stream_, *owned, [self = shared_from_this(), owned](boost::system::error_code error, std::size_t) {
    if (error || self->aborted_) return self->Close();
    boost::system::error_code ignored;
    self->stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    self->stream_.expires_after(kDropInputLimit);
    self->DropInput();
  });
}

void Session::DropInput() {
  assert(RunningInStrand(executor_));
  stream_.async_read_some(boost::asio::buffer(dropped_),
                          [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                            if (error || self->aborted_) return self->Close();
                            self->DropInput();
                          });
}

void Session::ReleaseBody() {
  if (reserved_ == 0) return;
  services_.bodies.Release(reserved_);
  reserved_ = 0;
}

void Session::Dispatch() {
  assert(RunningInStrand(executor_));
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
  assert(RunningInStrand(executor_));
  if (context_ && context_->upgraded()) return;  // the WebSocket layer owns the connection
  if (aborted_) return Close();
  response_.keep_alive(request_.keep_alive());
  response_.prepare_payload();
  bh::async_write(stream_, response_, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
    self->context_.reset();
    self->request_ = {};
    self->ReleaseBody();
    if (error || !self->response_.keep_alive()) return self->Close();
    self->ReadRequest();
  });
}

void Session::Close() {
  assert(RunningInStrand(executor_));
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
    return accepted.error();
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
