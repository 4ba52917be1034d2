// The Linux console-session watch against a seat file of the test's own,
// written the way logind writes it (a new file renamed into place).

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/linux/seat_watch.h"
#include "support/temp_dir.h"

namespace mervox::platform {
namespace {

using namespace std::chrono_literals;

void WriteSeat(const std::filesystem::path& dir, const std::string& body) {
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / ".seat0.new") << "# This is private data. Do not parse.\nIS_SEAT0=1\n" << body;
  }
  std::filesystem::rename(dir / ".seat0.new", dir / "seat0");
}

TEST(SeatOwner, ReadsTheActiveSessionThenItsUser) {
  testing::TempDir dir;
  const auto seat = dir.path() / "seat0";
  struct Case {
    const char* body;  // nullptr: no file
    std::string own_session;
    uid_t own_uid;
    ScreenOwner expected;
  } cases[] = {
      {nullptr, "c1", 1000, ScreenOwner::kUnknown},
      {"ACTIVE_UID=1000\n", "c1", 1000, ScreenOwner::kUnknown},  // nobody named
      {"ACTIVE=c1\nACTIVE_UID=1000\n", "c1", 1000, ScreenOwner::kThisSession},
      {"ACTIVE=c2\nACTIVE_UID=1000\n", "c1", 1000, ScreenOwner::kOtherSession},  // our own other session
      {"ACTIVE=c12\nACTIVE_UID=1001\n", "c1", 1000, ScreenOwner::kOtherSession},
      {"ACTIVE=c2\nACTIVE_UID=1000\n", "", 1000, ScreenOwner::kThisSession},  // our session unknown: the user
      {"ACTIVE=c2\nACTIVE_UID=1001\n", "", 1000, ScreenOwner::kOtherSession},
      {"ACTIVE=c2\n", "", 1000, ScreenOwner::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body ? c.body : "(no file)") + " for " + c.own_session);
    std::filesystem::remove(seat);
    if (c.body) WriteSeat(dir.path(), c.body);
    EXPECT_EQ(ReadSeatOwner(seat, c.own_session, c.own_uid), c.expected);
  }
}

class Changes {
 public:
  void Add(ScreenOwner owner) {
    std::lock_guard lock(mutex_);
    seen_.push_back(owner);
    changed_.notify_all();
  }
  bool WaitFor(ScreenOwner owner, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !seen_.empty() && seen_.back() == owner; });
  }
  std::vector<ScreenOwner> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ScreenOwner> seen_;
};

TEST(SeatFileWatch, HearsOfEachSwitchAtOnceAndOfASeatFolderMadeLater) {
  testing::TempDir dir;
  const auto seats = dir.path() / "seats";
  WriteSeat(seats, "ACTIVE=c1\nACTIVE_UID=1000\n");
  Changes changes;
  {
    SeatFileWatch watch(seats, "c1", 1000, [&](ScreenOwner owner) { changes.Add(owner); });
    ASSERT_EQ(changes.Seen(), std::vector<ScreenOwner>{ScreenOwner::kThisSession});  // before it returned
    const auto switched = std::chrono::steady_clock::now();
    WriteSeat(seats, "ACTIVE=c2\nACTIVE_UID=1001\n");
    ASSERT_TRUE(changes.WaitFor(ScreenOwner::kOtherSession, 3s));
    // inotify, not the every-2-s look
    EXPECT_LT(std::chrono::steady_clock::now() - switched, 1s);
    WriteSeat(seats, "ACTIVE=c1\nACTIVE_UID=1000\n");
    ASSERT_TRUE(changes.WaitFor(ScreenOwner::kThisSession, 3s));
    // The same again is no change.
    WriteSeat(seats, "ACTIVE=c1\nACTIVE_UID=1000\nUIDS=1000 1001\n");
    std::filesystem::remove_all(seats);  // logind went
    ASSERT_TRUE(changes.WaitFor(ScreenOwner::kUnknown, 5s));
    WriteSeat(seats, "ACTIVE=c2\nACTIVE_UID=1001\n");  // and came back
    ASSERT_TRUE(changes.WaitFor(ScreenOwner::kOtherSession, 5s));
  }
  EXPECT_EQ(changes.Seen(), (std::vector<ScreenOwner>{ScreenOwner::kThisSession, ScreenOwner::kOtherSession,
                                                      ScreenOwner::kThisSession, ScreenOwner::kUnknown,
                                                      ScreenOwner::kOtherSession}));
}

}  // namespace
}  // namespace mervox::platform
