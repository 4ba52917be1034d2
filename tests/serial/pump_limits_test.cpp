// The pump at its limits: a chunk never outgrows the buffer across reads,
// and a close ends a pump that holds back for a full page. Each step has a
// bound of its own, so a regression fails with a message rather than a hang.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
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
  ASSERT_TRUE(link_->Open("COM3", "115200").ok());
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
  ASSERT_TRUE(link_->Open("COM3", "115200").ok());
  board.Send(std::string(4000, 'f') + "\n");
  std::this_thread::sleep_for(300ms);  // the pump now waits for room that never comes
  testing::Watchdog bound(5s, "closing a port whose pump holds back for a full page, and ending its pump");
  link_->CloseHeldPort();
  for (int i = 0; i < 100 && link_->PumpRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(link_->PumpRunning()) << "the pump went on after its port closed";
  EXPECT_TRUE(link_->Open("COM3", "115200").ok()) << "the closed port was not let go";
  link_.reset();  // waits for every pump to end
}

}  // namespace
}  // namespace mervox::serial
