#include "http/ws_connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "http/await.h"

namespace mervox::http {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {
// Sizes of the connection's I/O buffers; they do not limit a message.
constexpr std::size_t kBufferSize = 4096;
}  // namespace

WsConnection::WsConnection(beast::tcp_stream stream) : ws_(std::move(stream)) {
  ws_.set_option(websocket::stream_base::timeout{
      websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.erase(beast::http::field::server);
  }));
  ws_.write_buffer_bytes(kBufferSize);
  ws_.read_message_max(16 * 1024 * 1024);  // a larger page message closes with 1009
}

WsConnection::~WsConnection() = default;

Status WsConnection::Accept(const Request& request) {
  IoResult r = Await(ws_.get_executor(), [&](auto handler) { ws_.async_accept(request, std::move(handler)); });
  if (r.error) return Error{r.error.message()};
  return {};
}

Result<std::string> WsConnection::Read() {
  if (aborted_) return Error{"connection closed"};
  IoResult r = Await(ws_.get_executor(), [&](auto handler) { ws_.async_read(read_buffer_, std::move(handler)); });
  if (r.error) return Error{r.error.message()};
  std::string message = beast::buffers_to_string(read_buffer_.data());
  read_buffer_.consume(read_buffer_.size());
  return message;
}

Status WsConnection::WriteText(std::string_view text) {
  std::lock_guard lock(write_mutex_);
  if (aborted_) return Error{"connection closed"};
  IoResult r = Await(ws_.get_executor(), [&](auto handler) {
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(text.data(), text.size()), std::move(handler));
  });
  if (r.error) return Error{r.error.message()};
  return {};
}

void WsConnection::Abort() {
  if (aborted_.exchange(true)) return;
  // No close message: the socket just goes, which ends a pending read at once.
  boost::asio::post(ws_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(self->ws_).socket();
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  });
}

}  // namespace mervox::http
