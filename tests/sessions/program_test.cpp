// The real program as two users' instances would run it, each with a
// session of its own, on a machine of the test's own: a network namespace
// (its own 127.0.0.1:20190), a PID namespace, and private /tmp and /run,
// where the test writes logind's seat file itself. Root only.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "serial/pty.h"
#include "support/child_process.h"
#include "support/client.h"
#include "support/own_machine.h"
#include "support/temp_dir.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;
constexpr std::uint16_t kPort = 20190;
const std::filesystem::path kSeats = "/run/systemd/seats";
// A line of its own (the line above also ends in these words).
constexpr char kListening[] = "\nlistening on 127.0.0.1:20190\n";
constexpr char kYielded[] = "another user's session holds the service; not listening on 127.0.0.1:20190\n";

// Sets up the seat folder in the private /run.
class SeatFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    if (OwnMachine::Inside()) std::filesystem::create_directories(kSeats);
  }
};
[[maybe_unused]] ::testing::Environment* const kOwnMachine =
    ::testing::AddGlobalTestEnvironment(new OwnMachine(/*required=*/true));
[[maybe_unused]] ::testing::Environment* const kSeatFolder = ::testing::AddGlobalTestEnvironment(new SeatFolder);

// logind writes a new file and renames it into place.
void WriteSeat(const std::string& body) {
  std::ofstream(kSeats / ".seat0.new") << "# This is private data. Do not parse.\nIS_SEAT0=1\n" << body;
  std::filesystem::rename(kSeats / ".seat0.new", kSeats / "seat0");
}

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "bin");
    const auto browser = dir_.path() / "bin" / "google-chrome";
    std::ofstream(browser) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    std::filesystem::remove(kSeats / "seat0");
  }

  // The program as started in session `session`, in a folder of its own
  // whose COM3 is `board`.
  std::unique_ptr<ChildProcess> Start(const std::string& session, const std::string& log,
                                      const std::string& board = "") {
    const auto install = dir_.path() / ("install " + session);
    std::filesystem::create_directories(install / "ports");
    std::error_code ignored;
    if (!board.empty()) std::filesystem::create_symlink(board, install / "ports" / "COM3", ignored);
    return std::make_unique<ChildProcess>(std::vector<std::string>{MERVOX_SERVICE_EXE}, install,
                                          std::map<std::string, std::string>{
                                              {"PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"},
                                              {"XDG_SESSION_ID", session},
                                              {"XDG_RUNTIME_DIR", ""},
                                              {"DISPLAY", ""},
                                              {"WAYLAND_DISPLAY", ""}},
                                          dir_.path() / log);
  }

  TempDir dir_;
};

TEST_F(Sessions, TheSessionAtTheScreenHoldsThePortAndTheOtherTakesItAtTheSwitch) {
  Pty board;
  WriteSeat("ACTIVE=c1\nACTIVE_UID=0\nSESSIONS=c1 c2\n");
  auto first = Start("c1", "first.log", board.slave_path());
  ASSERT_TRUE(WaitListening(kPort, 10s)) << first->Output();

  // A second start in the same session hands over, as ever.
  auto again = Start("c1", "again.log");
  EXPECT_EQ(again->WaitExit(10s), std::optional<int>(0));
  EXPECT_EQ(again->Output(), "Mervox exists\n");

  // Another session's start is an instance of its own, waiting.
  auto second = Start("c2", "second.log", board.slave_path());
  ASSERT_TRUE(second->WaitForOutput(kYielded, 10s)) << second->Output();
  EXPECT_FALSE(second->WaitExit(0ms).has_value());
  ASSERT_EQ(PostForm(kPort, "/device/serial/open", R"({"port":"COM3","baud":"9600"})").body, "open port success");

  // The console switches to the second session.
  const auto switched = std::chrono::steady_clock::now();
  WriteSeat("ACTIVE=c2\nACTIVE_UID=0\nSESSIONS=c1 c2\n");
  ASSERT_TRUE(second->WaitForOutput(kListening, 5s)) << second->Output();
  const auto took = std::chrono::steady_clock::now() - switched;
  EXPECT_LT(took, 2s) << "the newly active session listened after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(first->WaitForOutput(kYielded, 2s)) << first->Output();
  // The first instance let the board go.
  EXPECT_EQ(PostForm(kPort, "/device/serial/open", R"({"port":"COM3","baud":"9600"})").body, "open port success");

  // No session manager any more: the holder keeps the port; the other
  // instance keeps running and takes it within a few seconds once free.
  std::filesystem::remove(kSeats / "seat0");
  ASSERT_TRUE(first->WaitForOutput("cannot listen on 127.0.0.1:20190", 5s)) << first->Output();
  EXPECT_FALSE(first->WaitExit(0ms).has_value());
  second->Signal(SIGTERM);
  EXPECT_EQ(second->WaitExit(10s), std::optional<int>(0));
  EXPECT_TRUE(first->WaitForOutput(kListening, 5s)) << first->Output();
  EXPECT_EQ(HttpRequest(kPort, "GET", "/").status, 200u);
  first->Signal(SIGTERM);
  EXPECT_EQ(first->WaitExit(10s), std::optional<int>(0));
}

// What another local user can put where the lock goes, in the shared /tmp
// (the program's lock place without a runtime folder), at today's name and
// at the older one.
const char* const kLockPlaces[] = {"/tmp/MervoxService-0-c1.lock", "/tmp/MervoxService.lock"};

void ExpectServesDespiteTheLock(ChildProcess& program) {
  ASSERT_TRUE(WaitListening(kPort, 10s)) << "no service:\n" << program.Output();
  EXPECT_NE(program.Output().find("cannot take the single-instance lock: /tmp/MervoxService-0-c1.lock is not "
                                  "this user's lock file"),
            std::string::npos)
      << program.Output();
  EXPECT_EQ(HttpRequest(kPort, "GET", "/").status, 200u);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(5s), std::optional<int>(0)) << "SIGTERM did not end it:\n" << program.Output();
}

TEST_F(Sessions, APipeAtTheLocksPlaceNeitherHangsNorStopsTheService) {
  for (const char* place : kLockPlaces) std::filesystem::remove(place);
  for (const char* place : kLockPlaces) ASSERT_EQ(::mkfifo(place, 0666), 0) << place;
  auto program = Start("c1", "fifo.log");
  ExpectServesDespiteTheLock(*program);
  for (const char* place : kLockPlaces) std::filesystem::remove(place);
}

TEST_F(Sessions, ALockHeldByAnotherUsersProgramDoesNotStopTheService) {
  std::vector<std::unique_ptr<ChildProcess>> holders;
  for (const char* place : kLockPlaces) std::filesystem::remove(place);
  for (const char* place : kLockPlaces) {
    holders.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                 "/usr/bin/flock", place, "/bin/sleep", "60"},
        "/", std::map<std::string, std::string>{}, dir_.path() / "holder.log"));
  }
  for (const char* place : kLockPlaces) {
    for (int i = 0; i < 200 && !std::filesystem::exists(place); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(place));
  }
  std::this_thread::sleep_for(200ms);  // flock has locked it by now
  auto program = Start("c1", "held.log");
  ExpectServesDespiteTheLock(*program);
  for (auto& holder : holders) holder->Signal(SIGKILL);
  for (const char* place : kLockPlaces) std::filesystem::remove(place);
}

}  // namespace
}  // namespace mervox::testing
