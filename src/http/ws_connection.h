#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "http/types.h"
#include "http/ws_slots.h"
#include "util/status.h"

namespace mervox::http {

// One accepted WebSocket connection. Its owner (the handler that accepted
// it) reads; any thread writes text messages, one whole message at a time.
// All socket work runs on the connection's strand.
class WsConnection final : public MessageSink, public std::enable_shared_from_this<WsConnection> {
 public:
  // `stream` must be bound to a strand of its own.
  explicit WsConnection(boost::beast::tcp_stream stream);
  ~WsConnection() override;

  // The opening handshake for an upgrade request that has been checked.
  Status Accept(const Request& request);

  // The next message, text or binary, as bytes. Owner only.
  Result<std::string> Read();

  Status WriteText(std::string_view text) override;
  void Abort() override;

 private:
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer read_buffer_;
  std::mutex write_mutex_;
  std::atomic<bool> aborted_{false};
};

}  // namespace mervox::http
