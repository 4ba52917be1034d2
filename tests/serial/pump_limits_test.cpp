// The pump at its limits: a chunk never outgrows the buffer across reads,
// and a close ends a pump that holds back for a full page. Each step has a
// bound of its own, so a regression fails with a message rather than a hang.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link_fixture.h"
#include "support/watchdog.h"

namespace mervox::serial {
namespace {

using namespace std::chrono_literals;

// A page whose queue is full and stays full: it never takes a chunk and
// never says that there is room.
class FullPage : public http::MessageSink {
 public:
  Status WriteText(std::string) override { return Status::Ok(); }
  bool WriteTextWithoutWaiting(std::string, std::function<void()> room) override {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(room));  // kept, never called
    return false;
  }
  void Abort() override {}

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> held_;
};

class PumpLimitsTest : public testing::LinkTest {};

TEST_F(PumpLimitsTest, AChunkNeverGrowsPastTheBufferAcrossReads) {
  ConnectPages();
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  const std::string first(600, 'x');
  board.Send(first);  // a read that ends inside a line: the chunk waits for more
  std::this_thread::sleep_for(300ms);
  const std::string second(1500, 'y');
  board.Send(second + "\n");

  const std::string sent = first + second + "\n";
  std::string received;
  std::vector<std::string> chunks;
  for (int i = 0; i < 50 && received.size() < sent.size(); ++i) {
    chunks = device_page_->WaitFor(chunks.size() + 1, 3s);
    received.clear();
    for (const std::string& chunk : chunks) received += chunk;
  }
  EXPECT_EQ(received, sent);
  for (const std::string& chunk : chunks) EXPECT_LE(chunk.size(), 1024u) << "a chunk of " << chunk.size() << " bytes";
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks[0].size(), 1024u) << "the first chunk ends when the buffer is full";
}

TEST_F(PumpLimitsTest, CloseEndsAPumpThatHoldsBackForAPageThatNeverReads) {
  connections_.Store(pages::Page::kDevice, std::make_shared<FullPage>());
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());
  board.Send(std::string(4000, 'f') + "\n");
  std::this_thread::sleep_for(300ms);  // the pump now waits for room that never comes
  testing::Watchdog bound(5s, "closing a port whose pump holds back for a full page, and ending its pump");
  link_->CloseHeldPort();
  for (int i = 0; i < 100 && link_->PumpRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(link_->PumpRunning()) << "the pump went on after its port closed";
  EXPECT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok()) << "the closed port was not let go";
  link_.reset();  // waits for every pump to end
}

// The board prints `text` within `limit`; false when its port took too
// little meanwhile (the pump stopped reading).
bool PrintsWithin(testing::Pty& board, std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!text.empty() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::write(board.master(), text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else {
      pollfd p{board.master(), POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
  }
  return text.empty();
}

// A board that prints while a page is missing: what would go to the missing
// page is dropped, never held back for, so the board is read on and the page
// that is there gets every line.
TEST_F(PumpLimitsTest, APumpNeverHoldsBackForAPageThatIsNotThere) {
  std::string lines;
  for (int i = 0; lines.size() < 256 * 1024; ++i) lines += "line " + std::to_string(i) + std::string(60, '.') + "\n";
  auto& board = Board("COM3");
  ASSERT_TRUE(link_->Open({.name = "COM3", .baud = "115200"}).ok());

  // No page at all.
  EXPECT_TRUE(PrintsWithin(board, lines, 10s)) << "the pump held back for pages that are not there";

  // Only the block-editor page: the code page is missing.
  connections_.Store(pages::Page::kDevice, device_page_);
  ASSERT_TRUE(PrintsWithin(board, "fresh\n", 5s));
  const auto fresh = [&] {
    std::string got;
    for (const std::string& m : device_page_->Messages()) got += m;
    return got;
  };
  for (int i = 0; i < 500 && !fresh().ends_with("fresh\n"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fresh().ends_with("fresh\n")) << "the page that is there did not get the board's line";
  const std::size_t before = fresh().size();
  EXPECT_TRUE(PrintsWithin(board, lines, 10s)) << "the pump held back for the code page, which is not there";
  for (int i = 0; i < 500 && fresh().size() < before + lines.size(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fresh().substr(before), lines) << "the block-editor page missed lines";
}

}  // namespace
}  // namespace mervox::serial
