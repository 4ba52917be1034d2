#pragma once

// A service in the test process with a page on /ws/code: the page decodes
// what it receives (every message must be base64 text) and sends command
// records.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/client.h"
#include "support/service_fixture.h"

namespace mervox::testing {

// Standard base64 with padding; nullopt for anything else.
std::optional<std::string> Base64Decode(const std::string& text);

// A JSON string literal for `text`.
std::string JsonString(const std::string& text);

class CodePage {
 public:
  explicit CodePage(std::uint16_t port) { connected_ = ws_.Connect(port, "/ws/code"); }

  bool connected() const { return connected_; }
  bool Send(const std::string& message) { return ws_.Send(message); }

  // The next reply, decoded; nullopt when none comes within `limit`.
  std::optional<std::string> Next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::optional<WsClient::Message> message = ws_.Receive(limit);
    if (!message) return std::nullopt;
    EXPECT_TRUE(message->text) << "every message is a text message";
    std::optional<std::string> decoded = Base64Decode(message->data);
    EXPECT_TRUE(decoded.has_value()) << "not base64: " << message->data;
    return decoded ? decoded : std::optional<std::string>("");
  }

  // Replies up to and including the first that equals `last`.
  std::vector<std::string> Until(const std::string& last, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    std::vector<std::string> replies;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<std::string> reply =
          Next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!reply) break;
      replies.push_back(*reply);
      if (*reply == last) return replies;
    }
    ADD_FAILURE() << "no reply \"" << last << "\" after " << ::testing::PrintToString(replies);
    return replies;
  }

  // Sends an invalid record and expects "error request" as the very next
  // reply: whatever was sent before it produced no reply.
  void ExpectNothingBefore() {
    ASSERT_TRUE(Send("not a record"));
    EXPECT_EQ(Next(), "error request");
  }

  bool WaitClosed() { return ws_.WaitClosed(); }
  void Close() { ws_.Close(); }

 private:
  WsClient ws_;
  bool connected_ = false;
};

}  // namespace mervox::testing
