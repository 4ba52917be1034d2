#pragma once

// The fair limit the page paths are measured against: bytes read by one
// thread and written to a loopback TCP socket, by that thread or by a
// sender thread it hands them to, and read back by a plain TCP reader. As
// many threads as the page path measured, no framing. Also the base64
// decoder the benches' code pages need.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>

namespace mervox::bench {

// Who writes to the socket: the reading thread itself (as the serial pump's
// I/O thread does), or a thread of its own (as a tool's output reaches the
// page's I/O thread).
enum class SocketWriter { kReader, kSenderThread };

// `read(buffer, size)` fills the buffer and returns how many bytes it put
// there (0 or less: the end); `receive(bytes, size)` sees what the TCP
// reader got, in the calling thread, and returns false once it has all.
template <class Read, class Receive>
void CopyThroughLoopback(SocketWriter writer, std::size_t read_size, Read read, Receive receive) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  tcp::socket out(io), in(io);
  out.connect(acceptor.local_endpoint());
  acceptor.accept(in);
  out.set_option(tcp::no_delay(true));

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> pieces;
  bool ended = false;
  std::thread reader([&] {
    std::string buffer(read_size, '\0');
    for (;;) {
      const auto n = read(buffer.data(), buffer.size());
      if (n <= 0) break;
      if (writer == SocketWriter::kReader) {
        asio::write(out, asio::buffer(buffer.data(), static_cast<std::size_t>(n)));
        continue;
      }
      std::lock_guard lock(mutex);
      pieces.emplace_back(buffer.data(), static_cast<std::size_t>(n));
      ready.notify_one();
    }
    if (writer == SocketWriter::kReader) {
      out.shutdown(tcp::socket::shutdown_send);
      return;
    }
    std::lock_guard lock(mutex);
    ended = true;
    ready.notify_one();
  });
  std::thread sender;
  if (writer == SocketWriter::kSenderThread) sender = std::thread([&] {
    for (;;) {
      std::deque<std::string> taken;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !pieces.empty() || ended; });
        if (pieces.empty()) break;
        taken.swap(pieces);
      }
      for (const std::string& piece : taken) asio::write(out, asio::buffer(piece));
    }
    out.shutdown(tcp::socket::shutdown_send);
  });
  std::string buffer(64 * 1024, '\0');
  boost::system::error_code ec;
  for (;;) {
    const std::size_t n = in.read_some(asio::buffer(buffer), ec);
    if (ec || !receive(buffer.data(), n)) break;
  }
  reader.join();
  if (sender.joinable()) sender.join();
}

inline std::string Base64Decode(const std::string& text) {
  namespace base64 = boost::beast::detail::base64;
  std::string bytes(base64::decoded_size(text.size()), '\0');
  const auto [written, read] = base64::decode(bytes.data(), text.data(), text.size());
  (void)read;
  bytes.resize(written);
  return bytes;
}

}  // namespace mervox::bench
