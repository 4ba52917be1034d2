// The connection core under load and at its edges: outgoing queues of the
// pages, overlapping upgrades, idle connections and the listener's faults.

#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "http/await.h"
#include "http/coalescing_stream.h"
#include "http/io_runner.h"
#include "http/text_frames.h"
#include "http/ws_connection.h"
#include "platform/file_limit.h"
#include "support/client.h"
#include "support/service_fixture.h"
#include "support/slow_page.h"
#include "support/watchdog.h"

namespace mervox::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string Numbered(int i, std::size_t size) {
  std::string text = std::to_string(i) + ":";
  text.resize(size, 'x');
  return text;
}

int Threads() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

int OpenFiles() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A page that stops reading fills its queue: its sender waits, nothing is
// lost or reordered, and once the page reads again everything arrives.
TEST(PageQueues, FullQueueWithASlowPageLosesAndReordersNothing) {
  ServiceHarness h;
  SlowPage page;
  ASSERT_TRUE(page.Connect(h.port(), "/ws/device"));
  ASSERT_TRUE(h.WaitForOutput("WsScratch WebSocket connected."));

  // Far more than the queue (1 MiB) and the loopback socket buffers hold.
  constexpr int kCount = 4096;
  constexpr std::size_t kSize = 8 * 1024;
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) {
      h.context().page_connections.Send(pages::Page::kDevice, Numbered(i, kSize));
      ++sent;
    }
  });
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(sent.load(), kCount) << "the sender never waited for the slow page";

  Watchdog bound(60s, "reading the slow page's messages");
  for (int i = 0; i < kCount; ++i) {
    std::optional<std::string> message = page.Read();
    ASSERT_TRUE(message) << "message " << i;
    ASSERT_EQ(*message, Numbered(i, kSize));
  }
  sender.join();
}

// Once a page sees its connection open, the service can reach it: whatever
// the page asks next may answer over it at once.
TEST(PageQueues, APageIsReachableAsSoonAsItSeesTheConnectionOpen) {
  ServiceHarness h;
  for (int i = 0; i < 20; ++i) {
    WsClient page;
    ASSERT_TRUE(page.Connect(h.port(), "/ws/device"));
    h.context().page_connections.Send(pages::Page::kDevice, "hello " + std::to_string(i));
    std::optional<WsClient::Message> message = page.Receive();
    ASSERT_TRUE(message) << "page " << i;
    EXPECT_EQ(message->data, "hello " + std::to_string(i));
  }
}

// Messages that wait together leave together; the page's pings are answered
// meanwhile, between whole messages, never inside one, and messages larger
// than one gathered write stay whole too.
TEST(PageQueues, BurstsStayWholeAndInOrderWhilePingsAreAnswered) {
  ServiceHarness h;
  SlowPage page;
  ASSERT_TRUE(page.Connect(h.port(), "/ws/device"));
  ASSERT_TRUE(h.WaitForOutput("WsScratch WebSocket connected."));

  constexpr int kCount = 20000;
  auto size_of = [](int i) -> std::size_t { return i % 997 == 0 ? 100 * 1024 : 10 + i % 300; };
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) h.context().page_connections.Send(pages::Page::kDevice, Numbered(i, size_of(i)));
  });
  int pings = 0;
  for (int i = 0; i < kCount; ++i) {
    if (i % 250 == 0 && i < kCount / 2 && page.Ping()) ++pings;
    std::optional<std::string> message = page.Read();
    ASSERT_TRUE(message) << "message " << i;
    ASSERT_EQ(*message, Numbered(i, size_of(i)));
  }
  sender.join();
  // Every pong went out long before this last message; a closing
  // handshake would drop pongs unseen.
  h.context().page_connections.Send(pages::Page::kDevice, "end");
  EXPECT_EQ(page.Read(), "end");
  EXPECT_EQ(page.pongs(), pings);
}

// Messages that a sender framed itself (a tool's lines) reach the page as
// the same messages, whole and in order with the ones sent one by one,
// whatever their length's header size; a sink that takes messages one by
// one gets them back the same.
TEST(PageQueues, FramedBatchesKeepTheirMessagesAndTheirPlaceInOrder) {
  ServiceHarness h;
  SlowPage page;
  ASSERT_TRUE(page.Connect(h.port(), "/ws/code"));
  ASSERT_TRUE(h.WaitForOutput("WSCode WebSocket connected."));

  const std::size_t sizes[] = {0, 1, 125, 126, 127, 65535, 65536, 70000, 300};
  std::thread sender([&] {
    int n = 0;
    for (int round = 0; round < 50; ++round) {
      http::FramedTexts frames;
      std::vector<std::string> batch;
      for (std::size_t size : sizes) {
        batch.push_back(Numbered(n++, size));
        frames.AddText(batch.back());
      }
      EXPECT_EQ(frames.messages, std::size(sizes));
      const std::vector<std::string_view> back = http::TextPayloads(frames.bytes);
      EXPECT_TRUE(std::equal(back.begin(), back.end(), batch.begin(), batch.end()));
      h.context().page_connections.SendFramed(pages::Page::kCode, std::move(frames));
      h.context().page_connections.Send(pages::Page::kCode, Numbered(n++, 40));
    }
  });
  int n = 0;
  for (int round = 0; round < 50; ++round) {
    for (std::size_t size : sizes) {
      std::optional<std::string> message = page.Read();
      ASSERT_TRUE(message) << "message " << n;
      ASSERT_EQ(*message, Numbered(n++, size));
    }
    std::optional<std::string> single = page.Read();
    ASSERT_TRUE(single) << "message " << n;
    ASSERT_EQ(*single, Numbered(n++, 40));
  }
  sender.join();
}

// A block-editor page that will stop reading and a code page that reads,
// both in their slots.
void ConnectStuckDeviceAndCodePages(ServiceHarness& h, SlowPage& stuck, WsClient& code_page) {
  ASSERT_TRUE(stuck.Connect(h.port(), "/ws/device"));
  ASSERT_TRUE(code_page.Connect(h.port(), "/ws/code"));
  ASSERT_TRUE(h.WaitForOutput("WsScratch WebSocket connected."));
  ASSERT_TRUE(h.WaitForOutput("WSCode WebSocket connected."));
}

// A page that stops reading holds back its own sender only: the other pages
// and plain requests are served meanwhile, and replacing the stuck page
// frees its sender.
TEST(PageQueues, AStuckPageBlocksOnlyItsOwnSender) {
  app::ServiceOptions options;
  options.page_stall_limit = std::chrono::minutes(10);  // only the replacement frees the sender here
  ServiceHarness h(options);
  SlowPage stuck;
  WsClient code_page;
  ASSERT_NO_FATAL_FAILURE(ConnectStuckDeviceAndCodePages(h, stuck, code_page));

  std::atomic<bool> stuck_sender_done{false};
  std::thread stuck_sender([&] {
    const std::string big(64 * 1024, 'x');
    for (int i = 0; i < 1000; ++i) h.context().page_connections.Send(pages::Page::kDevice, big);
    stuck_sender_done = true;
  });
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(stuck_sender_done);

  for (int i = 0; i < 100; ++i) h.context().page_connections.Send(pages::Page::kCode, "line " + std::to_string(i));
  for (int i = 0; i < 100; ++i) {
    std::optional<WsClient::Message> m = code_page.Receive();
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(m->data, "line " + std::to_string(i));
  }
  EXPECT_EQ(HttpRequest(h.port(), "GET", "/").status, 200u);
  EXPECT_FALSE(stuck_sender_done);

  // A newer page on the endpoint closes the stuck one; its sender goes on.
  WsClient newer;
  ASSERT_TRUE(newer.Connect(h.port(), "/ws/device"));
  stuck_sender.join();
  EXPECT_TRUE(stuck_sender_done);
}

// One sender serving two pages (as the serial pump does): the page that
// stopped reading is closed once its queue has stayed full for the stall
// limit, and the other page's stream goes on to its end.
TEST(PageQueues, APageThatStopsReadingIsClosedAndTheOtherPageGoesOn) {
  app::ServiceOptions options;
  options.page_stall_limit = 500ms;
  ServiceHarness h(options);
  SlowPage stuck;
  WsClient code_page;
  ASSERT_NO_FATAL_FAILURE(ConnectStuckDeviceAndCodePages(h, stuck, code_page));

  constexpr int kChunks = 400;  // 25 MiB: far more than the queue and the socket buffers
  const std::string chunk(64 * 1024, 'x');
  Watchdog bound(60s, "the sender of two pages");
  std::thread pump([&] {
    for (int i = 0; i < kChunks; ++i) {
      h.context().page_connections.Send(pages::Page::kDevice, chunk);
      h.context().page_connections.Send(pages::Page::kCode, "line " + std::to_string(i));
    }
  });
  for (int i = 0; i < kChunks; ++i) {
    std::optional<WsClient::Message> m = code_page.Receive(30s);
    ASSERT_TRUE(m) << "the code page's stream stopped at line " << i;
    ASSERT_EQ(m->data, "line " + std::to_string(i));
  }
  pump.join();
  // The stuck page was closed: the slot lets it go once its handler ends.
  for (int i = 0; i < 500 && h.context().page_connections.Get(pages::Page::kDevice); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.context().page_connections.Get(pages::Page::kDevice), nullptr);
}

// A sender that must not wait (the serial pump, on the I/O thread) hears
// when the page's queue is full, and later that it has room again: once the
// page reads (nothing lost or reordered), or once a page that read nothing
// for the stall limit has been closed.
TEST(PageQueues, ASenderThatMustNotWaitHearsOfRoomOrOfTheStall) {
  for (const bool page_reads : {true, false}) {
    SCOPED_TRACE(page_reads ? "the page reads" : "the page stops reading");
    app::ServiceOptions options;
    options.page_stall_limit = page_reads ? std::chrono::milliseconds(std::chrono::minutes(10)) : 500ms;
    ServiceHarness h(options);
    SlowPage page;
    ASSERT_TRUE(page.Connect(h.port(), "/ws/device"));
    ASSERT_TRUE(h.WaitForOutput("WsScratch WebSocket connected."));

    constexpr std::size_t kSize = 8 * 1024;
    // Until the queue stays full: while the socket's buffers still take
    // bytes, the queue empties again without the page.
    std::future<void> has_room;
    int sent = 0;
    for (int round = 0; round < 1000; ++round) {
      auto room = std::make_shared<std::promise<void>>();
      has_room = room->get_future();
      bool full = false;
      while (!full && sent < 1000000) {
        full = !h.context().page_connections.SendWithoutWaiting(pages::Page::kDevice, Numbered(sent, kSize),
                                                                [room] { room->set_value(); });
        ++sent;  // queued either way
      }
      ASSERT_TRUE(full) << "the queue never said it was full";
      if (has_room.wait_for(300ms) == std::future_status::timeout) break;
    }
    ASSERT_EQ(has_room.wait_for(0ms), std::future_status::timeout) << "the queue never stayed full";

    if (page_reads) {
      Watchdog bound(60s, "reading the queued messages");
      for (int i = 0; i < sent; ++i) {
        std::optional<std::string> message = page.Read();
        ASSERT_TRUE(message) << "message " << i;
        ASSERT_EQ(*message, Numbered(i, kSize));
      }
    }
    EXPECT_EQ(has_room.wait_for(10s), std::future_status::ready) << "the sender never heard of room";
    if (!page_reads) {
      // Closed: what the socket held still comes, then the end.
      Watchdog bound(60s, "reading the closed page");
      int received = 0;
      while (page.Read()) ++received;
      EXPECT_LT(received, sent) << "the stuck page was not closed";
    }
  }
}

// A failed write (the page reset its connection) wakes the senders that wait
// for room in the page's full queue, with no newer page to replace it. The
// page's handler is busy with a compile meanwhile, so that no failed read
// (whose clean-up would close the connection) is what frees them.
TEST(PageQueues, ASenderWaitingOnAFullQueueReturnsWhenThePageResetsItsConnection) {
  app::ServiceOptions options;
  options.page_stall_limit = std::chrono::minutes(10);  // only the failed write may free the sender
  ServiceHarness h(options);
  const std::filesystem::path builder = h.dir() / "arduino" / "arduino-builder";
  std::filesystem::create_directories(builder.parent_path());
  {
    std::ofstream script(builder);
    script << "#!/bin/sh\nsleep 60\n";
  }
  std::filesystem::permissions(builder, std::filesystem::perms::owner_all);

  SlowPage page;
  ASSERT_TRUE(page.Connect(h.port(), "/ws/code"));
  ASSERT_TRUE(h.WaitForOutput("WSCode WebSocket connected."));
  ASSERT_TRUE(page.Send(R"({"cmd":"compile","data":"void setup() {}"})"));
  ASSERT_TRUE(h.WaitForOutput("WsCode: "));

  std::promise<void> returned;
  std::atomic<int> sent{0};
  std::thread sender([&] {
    const std::string big(64 * 1024, 'x');
    for (int i = 0; i < 1000; ++i) {
      h.context().page_connections.Send(pages::Page::kCode, big);
      ++sent;
    }
    returned.set_value();
  });
  std::future<void> done = returned.get_future();
  // The sender comes to wait on the full queue.
  int before = -1;
  for (int i = 0; i < 100 && sent.load() != before; ++i) {
    before = sent.load();
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_LT(sent.load(), 1000) << "the sender never waited";
  page.Reset();
  const bool woke = done.wait_for(20s) == std::future_status::ready;
  if (!woke) {
    // Let the sender go, so that the test can end.
    if (std::shared_ptr<http::MessageSink> c = h.context().page_connections.Take(pages::Page::kCode)) c->Abort();
  }
  sender.join();
  EXPECT_TRUE(woke) << "the sender still waited after the page's connection failed";
}

// Overlapping upgrades on one endpoint leave exactly one live connection:
// the one in the slot.
TEST(Slots, OverlappingUpgradesLeaveOneLiveConnectionPerEndpoint) {
  ServiceHarness h;
  constexpr int kPages = 50;
  std::vector<std::vector<std::unique_ptr<WsClient>>> endpoints;
  for (const char* path : {"/ws/code", "/ws/device"}) {
    SCOPED_TRACE(path);
    std::vector<std::unique_ptr<WsClient>>& pages = endpoints.emplace_back(kPages);
    std::vector<std::thread> connecting;
    std::atomic<int> connected{0};
    for (int i = 0; i < kPages; ++i) {
      pages[i] = std::make_unique<WsClient>();
      connecting.emplace_back([&, i] { connected += pages[i]->Connect(h.port(), path); });
    }
    for (std::thread& t : connecting) t.join();
    ASSERT_GT(connected.load(), 0);
    // Each handler prints its connect line once its connection is stored.
    const bool code = std::string(path) == "/ws/code";
    const std::string line = code ? "WSCode WebSocket connected.\n" : "WsScratch WebSocket connected.\n";
    auto stored = [&] {
      const std::string output = h.Output();
      int count = 0;
      for (std::size_t at = 0; (at = output.find(line, at)) != std::string::npos; at += line.size()) ++count;
      return count;
    };
    for (int i = 0; i < 400 && stored() < connected; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(stored(), connected.load());

    const pages::Page endpoint = code ? pages::Page::kCode : pages::Page::kDevice;
    h.context().page_connections.Send(endpoint, "who is there");
    int alive = 0, reached = 0;
    for (auto& page : pages) {
      std::optional<WsClient::Message> m = page->Receive(2s);
      if (m) {
        ++reached;
        EXPECT_EQ(m->data, "who is there");
      }
      if (!page->WaitClosed(200ms)) ++alive;
    }
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(alive, 1);
  }
  // The handlers of the closed connections have ended: one thread per live page.
  for (int i = 0; i < 200 && h.service().server().join_threads() > 2; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(h.service().server().join_threads(), 2u);
}

// Idle connections are served by the I/O threads: they cost a socket each,
// not a thread.
TEST(Listener, ThousandIdleConnectionsCostNoThreadEach) {
  platform::RaiseOpenFileLimit();
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2400) GTEST_SKIP() << "open-file limit too low: " << limit.rlim_cur;

  ServiceHarness h;
  const int before = Threads();
  asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.emplace_back(io);
    idle.back().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), h.port()));
  }
  // A request on top of them is answered; by then every one was accepted.
  EXPECT_EQ(HttpRequest(h.port(), "GET", "/").status, 200u);
  EXPECT_LT(Threads() - before, 10);
}

// A chunked body's trailer is bounded like a header: an oversized one is
// refused, the connection closed, and the service goes on.
TEST(Listener, OversizedChunkedTrailersAreRefused) {
  ServiceHarness h;
  const std::string head = "POST /device/serial/open HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
                           "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nd\r\n0\r\n";
  const std::string close_head = "POST /device/serial/open HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
                                 "\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nd\r\n0\r\n";
  const std::string cases[] = {
      head + "X-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",  // one field beyond 64 KiB
      head + "X-Endless: " + std::string(8 * 1024 * 1024, 'a'),     // a trailer that never ends
  };
  for (const std::string& bytes : cases) {
    const std::string reply = RawExchange(h.port(), bytes, 10s);
    const std::string status = reply.substr(0, 12);
    EXPECT_TRUE(status == "HTTP/1.1 400" || status == "HTTP/1.1 431") << reply.substr(0, 80);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  }
  // A small trailer is fine, and so is a large body: the bound is on what
  // the parser has not taken yet, not on the body.
  const std::string small = RawExchange(h.port(), close_head + "X-Small: 1\r\n\r\n", 5s);
  EXPECT_EQ(small.substr(0, 15), "HTTP/1.1 200 OK");
  const std::string large = RawExchange(
      h.port(),
      "POST /device/serial/open HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
          "\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" + std::string(0x100000, 'a') + "\r\n0\r\n\r\n",
      10s);
  EXPECT_EQ(large.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(HttpRequest(h.port(), "GET", "/").status, 200u);
}

// An exception that escapes one connection's work ends that work alone and
// is reported once; the I/O threads go on.
TEST(Listener, AnExceptionOnAnIoThreadEndsOnlyItsOwnWork) {
  std::vector<std::string> faults;
  std::mutex mutex;
  http::IoRunner io(2, [&](std::string_view what) {
    std::lock_guard lock(mutex);
    faults.emplace_back(what);
  });
  auto connection = std::make_shared<int>(1);
  std::weak_ptr<int> watched = connection;
  asio::post(io.context(), [connection = std::move(connection)] { throw std::length_error("field too long"); });
  std::promise<void> later;
  asio::post(io.context(), [&] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
  for (int i = 0; i < 100 && !watched.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(watched.expired());
  io.Stop();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0], "field too long");
}

// A function run on the I/O thread for a caller that waits: its exception
// reaches that caller, and the I/O thread itself knows it is one.
TEST(Listener, RunOnPassesTheFunctionsExceptionToItsCaller) {
  http::IoRunner io(1);
  bool on_io_thread = false;
  http::RunOn(io.context().get_executor(), [&] { on_io_thread = http::IoRunner::OnIoThread(); });
  EXPECT_TRUE(on_io_thread);
  EXPECT_FALSE(http::IoRunner::OnIoThread());
  EXPECT_THROW(http::RunOn(io.context().get_executor(), [] { throw std::runtime_error("socket gone"); }),
               std::runtime_error);
}

// A service stopped after use can be started again on its port at once,
// although the last run's connections linger in TIME_WAIT.
TEST(Listener, RestartOnTheSamePortAtOnce) {
  Console quiet([](std::string_view) {});
  TempDir dir;
  app::ServiceOptions options;
  options.port = 0;
  options.workdir = dir.path();
  std::uint16_t port = 0;
  {
    app::Service first(options, quiet);
    ASSERT_TRUE(first.Start().ok());
    port = first.port();
    for (int i = 0; i < 5; ++i) {
      // The service closes first, so the TIME_WAIT is on its side.
      EXPECT_EQ(HttpRequest(port, "GET", "/", {{"Connection", "close"}}).status, 200u);
    }
    first.Stop();
  }
  options.port = port;
  app::Service second(options, quiet);
  Status started = second.Start();
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ(HttpRequest(port, "GET", "/").status, 200u);
}

// At the open-file limit the listener waits instead of spinning, and serves
// again once descriptors are free.
TEST(Listener, BacksOffAtTheOpenFileLimit) {
#ifdef __SANITIZE_ADDRESS__
  // UBSan (built with ASan here) opens a pipe to check a type it has not
  // seen before; at the limit that fails and is reported as a bad object.
  // The ThreadSanitizer and plain builds run this test.
  GTEST_SKIP() << "UBSan's type checks need descriptors of their own";
#endif
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  ServiceHarness h;

  // Client sockets made while descriptors are plentiful; connecting them
  // later needs none on our side, but each accept needs one.
  constexpr int kClients = 40;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  rlimit low = saved;
  low.rlim_cur = OpenFiles() + 5;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(h.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : clients) ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);

  std::this_thread::sleep_for(200ms);
  rusage start{}, end{};
  getrusage(RUSAGE_SELF, &start);
  std::this_thread::sleep_for(1s);
  getrusage(RUSAGE_SELF, &end);
  auto seconds = [](const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  // Spinning would take a whole core; waiting takes next to nothing.
  EXPECT_LT(seconds(end) - seconds(start), 0.5);

  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : clients) ::close(fd);
  EXPECT_EQ(HttpRequest(h.port(), "GET", "/").status, 200u);
}

TEST(Listener, RaisesTheOpenFileLimitToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 512);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  platform::RaiseOpenFileLimit();
  rlimit now{};
  getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  setrlimit(RLIMIT_NOFILE, &saved);
}

// The threads of the WebSocket handlers are counted per endpoint: a full
// endpoint never holds up the others, and its newest page is not refused but
// waits for the endpoint's thread, which the page it replaces frees.
TEST(Listener, EachEndpointHasItsOwnThreadsAndItsNewestPageIsServed) {
  app::ServiceOptions options;
  options.join_threads_per_endpoint = 1;
  ServiceHarness h(options);
  WsClient first;
  ASSERT_TRUE(first.Connect(h.port(), "/ws/device"));
  ASSERT_TRUE(h.WaitForOutput("WsScratch WebSocket connected."));

  WsClient code_page;
  ASSERT_TRUE(code_page.Connect(h.port(), "/ws/code"));
  ASSERT_TRUE(h.WaitForOutput("WSCode WebSocket connected."));

  WsClient second;
  ASSERT_TRUE(second.Connect(h.port(), "/ws/device"));
  EXPECT_EQ(HttpRequest(h.port(), "GET", "/").status, 200u);
  h.context().page_connections.Send(pages::Page::kDevice, "to the newest");
  std::optional<WsClient::Message> m = second.Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, "to the newest");
  h.context().page_connections.Send(pages::Page::kCode, "still here");
  m = code_page.Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, "still here");
}

// A page that keeps reading, however slowly, is never taken for one that
// stopped: each write it takes counts as progress, while far more than the
// queue and the socket buffers hold waits for it (queued at once by a sender
// that must not wait, the serial pump's way).
TEST(PageQueues, APageThatReadsSlowlyButSteadilyIsNotDroppedAtTheStallLimit) {
  app::ServiceOptions options;
  // The socket wakes its writer once a third of its send buffer (4 MiB at
  // most) is free: at 2.6 MB/s, well within each stall limit.
  options.page_stall_limit = 2s;
  ServiceHarness h(options);
  SlowPage page;
  ASSERT_TRUE(page.Connect(h.port(), "/ws/device", 64 * 1024));
  ASSERT_TRUE(h.WaitForOutput("WsScratch WebSocket connected."));

  constexpr int kCount = 400;  // 25 MiB
  constexpr std::size_t kSize = 64 * 1024;
  for (int i = 0; i < kCount; ++i) {
    (void)h.context().page_connections.SendWithoutWaiting(pages::Page::kDevice, Numbered(i, kSize), [] {});
  }
  Watchdog bound(120s, "reading the slow page's messages");
  // Four messages every 100 ms for four stall limits, then the rest at once.
  const auto slow_until = std::chrono::steady_clock::now() + 8s;
  int i = 0;
  for (; i < kCount; ++i) {
    if (i % 4 == 0 && std::chrono::steady_clock::now() < slow_until) std::this_thread::sleep_for(100ms);
    std::optional<std::string> message = page.Read();
    if (!message) break;
    ASSERT_EQ(*message, Numbered(i, kSize));
  }
  EXPECT_EQ(i, kCount) << "the page was dropped after message " << i << " although it kept reading";
}

// A batch of messages that finds the socket's send buffer full (a page that
// reads a little slowly) waits for room: the socket's "try again" is no
// failed write, and the bytes leave once the page reads on. Made here with
// the socket filled by hand, since the service's own writes meet a full
// buffer only now and then.
TEST(PageQueues, ABatchThatFindsTheSocketFullWaitsForRoom) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  tcp::socket page(io);
  page.open(tcp::v4());
  page.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
  page.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  accepted.set_option(asio::socket_base::send_buffer_size(16 * 1024));
  http::CoalescingStream stream{beast::tcp_stream(std::move(accepted))};

  // Until the socket takes no byte more.
  std::size_t filled = 0;
  const std::string filler(4096, 'f');
  for (;;) {
    beast::error_code error;
    const std::size_t n = stream.next_layer().socket().write_some(asio::buffer(filler), error);
    if (error == asio::error::would_block) break;
    ASSERT_FALSE(error) << error.message();
    filled += n;
  }
  std::string batch(100 * 1024, 'm');
  const std::size_t batch_size = batch.size();
  std::optional<beast::error_code> done;
  stream.Write(batch, [&](beast::error_code error) { done = error; });
  io.poll();
  ASSERT_FALSE(done.has_value()) << "a full socket was taken as a failed write: " << done->message();

  // The page reads on: everything arrives, and the write is done.
  page.non_blocking(true);
  std::string received;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((!done || received.size() < filled + batch_size) && std::chrono::steady_clock::now() < deadline) {
    beast::error_code error;
    const std::size_t n = page.read_some(asio::buffer(buffer), error);
    if (!error) received.append(buffer, n);
    if (error && error != asio::error::would_block) break;
    io.poll();
    io.restart();
    if (error) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(done.has_value()) << "the write never ended";
  EXPECT_FALSE(*done) << done->message();
  ASSERT_EQ(received.size(), filled + batch_size);
  EXPECT_EQ(received.substr(filled), std::string(batch_size, 'm'));
}

}  // namespace
}  // namespace mervox::testing
