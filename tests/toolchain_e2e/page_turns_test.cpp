// Pages of /ws/code while replaced pages' compiles hang: the newest page is
// always connected at once, and every spelling of the endpoint's path is the
// same endpoint, with one set of threads and one live page.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/client.h"
#include "support/service_fixture.h"
#include "toolchain/tool_harness.h"
#include "toolchain_e2e/code_page.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kCompile[] = R"({"cmd":"compile","data":"void setup(){}"})";

// Connects `page` to `path`, or fails the test when no handshake comes
// within `limit`; then the service is stopped, which ends the wait.
bool ConnectWithin(ServiceHarness& h, WsClient& page, const std::string& path, std::chrono::milliseconds limit) {
  auto connected = std::async(std::launch::async, [&] { return page.Connect(h.port(), path); });
  if (connected.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no handshake on " << path << " within " << limit.count() << " ms";
    h.service().Stop();
    connected.wait();
    return false;
  }
  return connected.get();
}

std::optional<std::string> NextReply(WsClient& page, std::chrono::milliseconds limit = 10s) {
  std::optional<WsClient::Message> message = page.Receive(limit);
  if (!message) return std::nullopt;
  return Base64Decode(message->data);
}

// Twenty pages in a row, each compiling with a builder that never ends: the
// first page's builder holds the project folder, the next fifteen compiles
// wait for it and so hold every thread of the endpoint with the first, and
// the pages after them are connected at once all the same; the newest one
// is live.
TEST(PageTurns, EveryNewCodePageIsConnectedAtOnceWhileSixteenCompilesHang) {
  ServiceHarness h;
  WriteStandIn(h.dir() / "arduino/arduino-builder", "echo started\nwhile :; do sleep 1; done\n");
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    auto page = std::make_unique<WsClient>();
    ASSERT_TRUE(ConnectWithin(h, *page, "/ws/code", 4s));
    ASSERT_TRUE(page->Send(kCompile));
    if (i == 1) {
      EXPECT_EQ(NextReply(*page), "started");
    }
    pages.push_back(std::move(page));
  }
  // The handlers take their turns as their pages' messages come.
  for (int i = 0; i < 200 && h.service().server().busy_join_threads(pages::Page::kCode) < 16; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(h.service().server().busy_join_threads(pages::Page::kCode), 16u);
  h.context().page_connections.Send(pages::Page::kCode, "to the newest");
  std::optional<WsClient::Message> m = pages.back()->Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, "to the newest");
  // Every earlier page was closed when the next one came.
  for (std::size_t i = 0; i + 1 < pages.size(); ++i) EXPECT_TRUE(pages[i]->WaitClosed(2s)) << "page " << i + 1;
}

// Four spellings of /ws/code with one thread for the endpoint: each new page
// replaces the one before, and its compile waits for the one thread that the
// first page's compile holds (no spelling has threads of its own). When that
// compile ends, its final reply and then the newest page's own run reach
// the newest page; the pages replaced while they waited never run.
TEST(PageTurns, EverySpellingOfTheCodePathIsOneEndpoint) {
  app::ServiceOptions options;
  options.join_threads_per_endpoint = 1;
  ServiceHarness h(options);
  WriteStandIn(h.dir() / "arduino/arduino-builder",
               "echo started\necho run >> starts\nwhile [ ! -e release ]; do sleep 0.02; done\necho ended\n");

  std::vector<std::unique_ptr<WsClient>> pages;
  for (const char* path : {"/ws/code", "/ws/code/", "/ws/%63ode", "//ws//code"}) {
    SCOPED_TRACE(path);
    auto page = std::make_unique<WsClient>();
    ASSERT_TRUE(ConnectWithin(h, *page, path, 4s));
    if (!pages.empty()) {
      EXPECT_TRUE(pages.back()->WaitClosed(2s)) << "the page before is still open";
    }
    ASSERT_TRUE(page->Send(kCompile));
    if (pages.empty()) {
      EXPECT_EQ(NextReply(*page), "started");
    }
    pages.push_back(std::move(page));
  }
  WsClient& newest = *pages.back();
  EXPECT_FALSE(newest.Receive(500ms)) << "a second compile ran beside the first";
  EXPECT_EQ(ReadFile(h.dir() / "starts"), "run\n");
  EXPECT_EQ(h.service().server().busy_join_threads(pages::Page::kCode), 1u);

  WriteFile(h.dir() / "release", "");
  EXPECT_EQ(NextReply(newest), "ended");
  EXPECT_EQ(NextReply(newest), "Compile Failed!");
  EXPECT_EQ(NextReply(newest), "started");
  EXPECT_EQ(NextReply(newest), "ended");
  EXPECT_EQ(NextReply(newest), "Compile Failed!");
  EXPECT_FALSE(newest.Receive(300ms));
  EXPECT_EQ(ReadFile(h.dir() / "starts"), "run\nrun\n");
}

}  // namespace
}  // namespace mervox::testing
