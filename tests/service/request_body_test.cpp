// Request bodies: a request that the service refuses is refused from its
// header, while the client still holds its body; the bodies it reads are
// bounded. (What many large bodies at once cost is measured by
// bench/http/body_memory.)

#include <sys/socket.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/session.h"
#include "support/client.h"
#include "support/service_fixture.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSixtyFourMiB = 64u << 20;

// A raw client connection whose reads give up after a few seconds.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawClient() { ::close(fd_); }

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // What the server sends up to its answer's end (or the time limit).
  std::string ReadAnswer() {
    std::string text;
    char buffer[4096];
    while (text.find("\r\n\r\n") == std::string::npos || !BodyComplete(text)) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  static bool BodyComplete(const std::string& text) {
    const std::size_t head_end = text.find("\r\n\r\n");
    const std::size_t field = text.find("Content-Length: ");
    if (field == std::string::npos || field > head_end) return true;
    return text.size() - head_end - 4 >= std::stoul(text.substr(field + 16));
  }

  int fd_;
  bool connected_ = false;
};

std::string Head(const std::string& host, const std::string& extra) {
  return "POST /device/serial/send HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: text/plain\r\n" + extra + "\r\n";
}

// Each request declares a 64 MiB body and sends its header and the first
// 64 KiB of it: the answer comes with the rest still unsent.
TEST(RequestBodies, ARefusedRequestIsAnsweredFromItsHeader) {
  ServiceHarness h;
  const std::string length = "Content-Length: " + std::to_string(kSixtyFourMiB) + "\r\n";
  const std::string ours = "127.0.0.1:" + std::to_string(h.port());
  struct Case {
    const char* what;
    std::string host;
    std::string extra;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"a foreign page's no-cors fetch", ours, "Origin: https://elsewhere.example\r\n", "HTTP/1.1 403"},
      {"a page under a rebound host name", "rebound.example:" + std::to_string(h.port()), "", "HTTP/1.1 403"},
      {"another site's form without an Origin", ours, "Sec-Fetch-Site: cross-site\r\n", "HTTP/1.1 403"},
      {"an allowed page with a body beyond the limit", ours, "Origin: http://localhost:8000\r\n", "HTTP/1.1 413"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(h.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(Head(c.host, c.extra + length) + std::string(64 * 1024, 'x')));
    const std::string answer = client.ReadAnswer();
    EXPECT_EQ(answer.substr(0, 12), c.status) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer.substr(0, 200);
  }
  EXPECT_EQ(HttpRequest(h.port(), "GET", "/").status, 200u);
}

// A chunked body is read up to the limit, then refused; one within the
// limit is served as before.
TEST(RequestBodies, AChunkedBodyIsBoundedToo) {
  ServiceHarness h;
  RawClient client(h.port());
  ASSERT_TRUE(client.connected());
  const std::string chunk = std::string(1 << 20, 'x');
  std::string bytes = Head("127.0.0.1:" + std::to_string(h.port()), "Transfer-Encoding: chunked\r\n");
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  bool sent = client.Send(bytes);
  std::size_t sent_bytes = 0;
  for (int i = 0; i < 64 && sent; ++i) {
    sent = client.Send(size + chunk + "\r\n");
    if (sent) sent_bytes += chunk.size();
  }
  const std::string answer = client.ReadAnswer();
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer.substr(0, 200);
  EXPECT_GE(sent_bytes, http::Session::kBodyLimit);

  const std::string line(4 << 20, 'y');  // the largest line a test sends to a board
  EXPECT_EQ(PostForm(h.port(), "/device/serial/send", R"({"cmd":")" + line + R"("})").status, 200u);
}

}  // namespace
}  // namespace mervox::testing
