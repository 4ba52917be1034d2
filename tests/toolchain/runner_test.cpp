// The process runner and its output relay, with real processes: stand-in
// tools in a working folder whose path holds a space.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/tool_leftovers.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"
#include "toolchain/cmd.h"
#include "toolchain/line_splitter.h"
#include "toolchain/tool_harness.h"

namespace mervox::toolchain {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteStandIn;

const std::string kTool = "tools/stand-in";

class RunnerTest : public ::testing::Test {
 protected:
  // Runs `program` through the relay loop; the lines in the order handed on.
  std::vector<std::string> Relay(const std::vector<std::string>& args) {
    std::vector<std::string> lines;
    testing::Watchdog bound(kRelayBound, "the relay of " + args.front());
    RelayLoop(dir_.path(), args, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
  }
  // A relay that does not end is a failure, not a hang.
  static constexpr std::chrono::seconds kRelayBound{60};
  std::vector<std::string> RelayStandIn(std::string_view body, std::vector<std::string> args = {}) {
    WriteStandIn(dir_.path() / kTool, body);
    args.insert(args.begin(), kTool);
    return Relay(args);
  }

  TempDir dir_{"mervox runner"};
};

struct SplitCase {
  std::string name;
  std::string stream;
  std::vector<std::string> lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

std::vector<SplitCase> SplitCases() {
  const std::string x4096(4096, 'x');
  return {
      {"FourKindsOfLine", "crlf\r\nlf\n\nlast", {"crlf", "lf", "", "last"}},
      {"LongLineInPieces", std::string(10000, 'x') + "\n", {x4096, x4096, std::string(1808, 'x')}},
      {"CarriageReturnInsideStays", "a\rb\n\r\n", {"a\rb", ""}},
      {"LoneCarriageReturnAtEndStays", "end\r", {"end\r"}},
      {"Nothing", "", {}},
      {"OnlyLineFeed", "\n", {""}},
      {"ExactlyFullLine", x4096 + "\n", {x4096}},
      {"ExactlyFullLineWithCrLf", x4096 + "\r\n", {x4096}},
      {"TwoFullPieces", x4096 + x4096 + "\n", {x4096, x4096}},
      {"PieceThenCarriageReturnThenMore", x4096 + "\ry\n", {x4096, "\ry"}},
      {"OneByteOverWithCrLf", x4096 + "y\r\n", {x4096, "y"}},
      {"LongLastLineWithoutEnd", std::string(5000, 'z'), {std::string(4096, 'z'), std::string(904, 'z')}},
  };
}

class LineSplittingTest : public RunnerTest, public ::testing::WithParamInterface<SplitCase> {};

// Through a real pipe: the stand-in writes the exact bytes of the case.
TEST_P(LineSplittingTest, ToolOutputBecomesLines) {
  WriteFile(dir_.path() / "stream.bin", GetParam().stream);
  EXPECT_THAT(RelayStandIn("exec cat stream.bin\n"), ElementsAreArray(GetParam().lines));
}

// However the stream is cut into reads, the lines are the same.
TEST_P(LineSplittingTest, ChunkBoundariesDoNotMatter) {
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4095}, std::size_t{4097},
                            std::size_t{100000}}) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
    std::string_view rest = GetParam().stream;
    while (!rest.empty()) {
      const std::size_t n = std::min(chunk, rest.size());
      splitter.Feed(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    splitter.Finish();
    EXPECT_THAT(lines, ElementsAreArray(GetParam().lines)) << "reads of " << chunk << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, LineSplittingTest, ::testing::ValuesIn(SplitCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(RunnerTest, ArgumentsArriveOneByOneUnchanged) {
  const std::vector<std::string> args = {
      "plain", "two words", "100%", "%s %d %%", "\"quoted\"", "'single'", "back\\slash", "", "$HOME", "*", "a;b|c&d",
      "-P" + dir_.path().string() + "/ports/COM3"};
  std::vector<std::string> expected;
  for (const std::string& a : args) expected.push_back("<" + a + ">");
  EXPECT_THAT(RelayStandIn(testing::kPrintArguments, args), ElementsAreArray(expected));
}

TEST_F(RunnerTest, ToolRunsInTheWorkingFolderWithNoInputAndTheServiceEnvironment) {
  const char* home = std::getenv("HOME");
  const std::vector<std::string> lines = RelayStandIn(
      "pwd\n"
      "if read -r line; then echo \"input: $line\"; else echo 'no input'; fi\n"
      "echo \"home: $HOME\"\n");
  EXPECT_THAT(lines, ElementsAre(std::filesystem::canonical(dir_.path()).string(), "no input",
                                 std::string("home: ") + (home ? home : "")));
}

// A descriptor of the service that is not marked close-on-exec (as sockets
// may not be) does not reach the tool.
TEST_F(RunnerTest, ToolGetsOnlyTheStandardStreams) {
  WriteFile(dir_.path() / "open.txt", "x");
  std::FILE* file = std::fopen((dir_.path() / "open.txt").c_str(), "r");
  ASSERT_NE(file, nullptr);
  const std::string fd = std::to_string(fileno(file));
  EXPECT_THAT(RelayStandIn("[ -e /proc/$$/fd/" + fd + " ] && echo inherited || echo closed\n"
                           "[ -e /proc/$$/fd/2 ] && echo standard error\n"),
              ElementsAre("closed", "standard error"));
  std::fclose(file);
}

TEST_F(RunnerTest, ProgramIsNotLookedUpAlongPath) {
  EXPECT_THAT(Relay({"sh", "-c", "echo found"}), IsEmpty());
}

TEST_F(RunnerTest, RunsEndWithoutLinesWhenNothingIsWrittenOrNothingStarts) {
  EXPECT_THAT(RelayStandIn("exit 0\n"), IsEmpty());
  EXPECT_THAT(Relay({"tools/no-such-program", "-v"}), IsEmpty());
  WriteFile(dir_.path() / "tools/not-executable", "#!/bin/sh\necho hi\n");
  EXPECT_THAT(Relay({"tools/not-executable"}), IsEmpty());
}

TEST_F(RunnerTest, FailureStatusEndsTheRunLikeSuccess) {
  EXPECT_THAT(RelayStandIn("echo partial\necho broken >&2\nexit 3\n"),
              ::testing::UnorderedElementsAre("partial", "broken"));
}

// Each stream keeps its own order; together they lose nothing.
TEST_F(RunnerTest, BothStreamsArriveWholeAndEachInOrder) {
  const std::vector<std::string> lines = RelayStandIn(
      "i=0\n"
      "while [ $i -lt 3000 ]; do echo \"out $i\"; echo \"err $i\" >&2; i=$((i+1)); done\n");
  std::vector<std::string> out, err;
  for (const std::string& line : lines) (line.rfind("out ", 0) == 0 ? out : err).push_back(line);
  ASSERT_EQ(out.size(), 3000u);
  ASSERT_EQ(err.size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(out[i], "out " + std::to_string(i));
    ASSERT_EQ(err[i], "err " + std::to_string(i));
  }
}

// A page that takes lines slowly holds the tool back through the full queue
// and pipe; every line still arrives, in order, before the run ends.
TEST_F(RunnerTest, SlowLineHandlerLosesNothing) {
  testing::Watchdog bound(kRelayBound, "the slow relay");
  const int count = 20000;  // far more than the queue and the pipes hold
  WriteStandIn(dir_.path() / kTool, "seq 1 " + std::to_string(count) + "\n");
  std::vector<std::string> lines;
  RelayLoop(dir_.path(), {kTool}, [&](std::string_view line) {
    if (lines.size() == 10) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lines.emplace_back(line);
  });
  ASSERT_EQ(lines.size(), std::size_t(count));
  for (int i = 0; i < count; ++i) ASSERT_EQ(lines[i], std::to_string(i + 1));
}

// The run ends once the tool has exited and its pipes are empty, even when a
// process it left behind still holds them open.
TEST_F(RunnerTest, ProcessLeftBehindDoesNotHoldTheRunOpen) {
  WriteFile(dir_.path() / "hold", "");
  auto run = std::async(std::launch::async, [&] {
    return RelayStandIn(
        "( while [ -e hold ]; do sleep 0.05; done; echo late ) &\n"
        "echo done\n");
  });
  const bool ended = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  std::filesystem::remove(dir_.path() / "hold");
  ASSERT_TRUE(ended);
  EXPECT_THAT(run.get(), ElementsAre("done"));
}

// Overlapping runs (a replaced code connection's command still running) each
// get all of their own lines and none of the other's.
TEST_F(RunnerTest, OverlappingRunsKeepTheirOwnLines) {
  testing::Watchdog bound(kRelayBound, "the overlapping relays");
  WriteStandIn(dir_.path() / "tools/a", "seq -f 'a%g' 1 5000\n");
  WriteStandIn(dir_.path() / "tools/b", "seq -f 'b%g' 1 5000\n");
  auto run = [&](const std::string& tool) {
    std::vector<std::string> lines;
    RelayLoop(dir_.path(), {tool}, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
  };
  auto a = std::async(std::launch::async, run, "tools/a");
  auto b = std::async(std::launch::async, run, "tools/b");
  const std::vector<std::string> a_lines = a.get(), b_lines = b.get();
  ASSERT_EQ(a_lines.size(), 5000u);
  ASSERT_EQ(b_lines.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(a_lines[i], "a" + std::to_string(i + 1));
    ASSERT_EQ(b_lines[i], "b" + std::to_string(i + 1));
  }
}

// A processor that records the order of the runner's calls.
class RecordingProcessor : public Processor {
 public:
  void Print(platform::InputStream& reader) override {
    Record("print begins");
    char buffer[256];
    std::string bytes;
    for (;;) {
      Result<std::size_t> n = reader.Read(buffer, sizeof buffer);
      if (!n.ok() || *n == 0) break;
      bytes.append(buffer, *n);
    }
    Record("print ends: " + bytes);
  }

  void Record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(RunnerTest, RunToolReadsBothStreamsToTheirEndThenSignalsTheEnd) {
  struct Case {
    std::string program;
    std::vector<std::string> prints;
  };
  WriteStandIn(dir_.path() / kTool, "printf out\nprintf err >&2\n");
  for (const Case& c : {Case{kTool, {"print ends: err", "print ends: out"}},
                        Case{"tools/missing", {"print ends: ", "print ends: "}}}) {
    OutputQueue queue;
    EndSignal end(queue);
    RecordingProcessor processor;
    RunTool({c.program}, dir_.path(), processor, end);
    // Raised: the queue has ended, after both streams were read to their end.
    EXPECT_EQ(queue.Receive(), std::nullopt);
    const std::vector<std::string> events = processor.events();
    ASSERT_EQ(events.size(), 4u) << c.program;
    std::vector<std::string> ends;
    for (const std::string& e : events)
      if (e.rfind("print ends", 0) == 0) ends.push_back(e);
    EXPECT_THAT(ends, ::testing::UnorderedElementsAreArray(c.prints)) << c.program;
  }
}

// A full run queue holds its producer (the output reader, and through the
// pipe the tool) until the relay takes a line: nothing is dropped, and the
// queue never holds more than its 1024 lines.
TEST_F(RunnerTest, AFullOutputQueueHoldsTheProducerUntilALineIsTaken) {
  OutputQueue queue;
  ASSERT_EQ(queue.capacity(), kOutputQueueCapacity);
  for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) ASSERT_TRUE(queue.TrySend("line " + std::to_string(i)));
  EXPECT_FALSE(queue.TrySend("no room"));

  std::promise<void> sent;
  std::thread producer([&] {
    queue.Send("the last line");
    sent.set_value();
  });
  std::future<void> done = sent.get_future();
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(queue.size(), kOutputQueueCapacity);

  EXPECT_EQ(queue.Receive(), "line 0");
  EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  producer.join();
  std::vector<std::string> rest = queue.ReceiveAll();
  ASSERT_EQ(rest.size(), kOutputQueueCapacity);
  EXPECT_EQ(rest.front(), "line 1");
  EXPECT_EQ(rest.back(), "the last line");

  // Once the run has ended, a waiting producer gives up instead of hanging.
  for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) ASSERT_TRUE(queue.TrySend("x"));
  std::thread late([&] { EXPECT_FALSE(queue.Send("after the end")); });
  EndSignal end(queue);
  end.Raise();
  end.Raise();  // only the first counts
  late.join();
}

// ---- Limits

// Whether process `pid` still runs; a zombie has ended.
bool Running(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

bool EndsSoon(const std::string& pid) {
  for (int i = 0; i < 500 && Running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !Running(pid);
}

// The stand-in's three lines: a helper it started, one that left its process
// group (setsid), and its own number. Then it never ends.
constexpr std::string_view kNeverEnds =
    "sleep 1000 &\necho $!\nsetsid sleep 1000 &\necho $!\necho $$\nwhile :; do sleep 1; done\n";
constexpr std::size_t kNeverEndsLines = 3;

TEST_F(RunnerTest, ARunOverItsTimeLimitIsEndedWithEverythingItStarted) {
  testing::Watchdog bound(kRelayBound, "the relay at its time limit");
  WriteStandIn(dir_.path() / kTool, kNeverEnds);
  std::vector<std::string> lines;
  const auto start = std::chrono::steady_clock::now();
  const RunEnd how = RelayLoop(dir_.path(), {kTool}, [&](std::string_view line) { lines.emplace_back(line); },
                               RunLimits{std::chrono::milliseconds(300), 0});
  EXPECT_EQ(how, RunEnd::kTimeLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(lines.size(), kNeverEndsLines);
  for (const std::string& pid : lines) EXPECT_TRUE(EndsSoon(pid)) << pid;
}

// What a tool started ends with its run, even a process that left the
// tool's process group and session.
TEST_F(RunnerTest, ProcessesAToolStartedEndWithItsRun) {
  const std::vector<std::string> lines = RelayStandIn("sleep 1000 &\necho $!\nsetsid sleep 1000 &\necho $!\n");
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& pid : lines) EXPECT_TRUE(EndsSoon(pid)) << pid;
}

// Children that a tool detached (setsid) and left while they were still
// exec'ing end with the run too: mid-exec a process's environment, and with
// it the run's mark, reads empty for a moment. The child here runs a chain
// of 200 execs, so that the run's end often finds it in one.
TEST_F(RunnerTest, DetachedChildrenOfAToolThatExitedEndWithItsRunEvenMidExec) {
  testing::Watchdog bound(kRelayBound, "the relays of tools that leave children");
  std::string chain;
  for (int i = 0; i < 200; ++i) chain += "env ";
  const std::string body = "setsid " + chain + "sleep 1000 > /dev/null 2>&1 &\necho $!\n";
  std::vector<std::string> left;
  for (int round = 0; round < 24; ++round) {
    const std::vector<std::string> pids = RelayStandIn(body);
    ASSERT_EQ(pids.size(), 1u);
    for (const std::string& pid : pids) {
      if (!EndsSoon(pid)) left.push_back(pid);
    }
  }
  EXPECT_THAT(left, IsEmpty());
  for (const std::string& pid : left) ::kill(std::stoi(pid), SIGKILL);
}

// One command at a time per folder: a second asker waits for the holder's
// end; another folder waits for nobody.
TEST_F(RunnerTest, AFolderTurnWaitsForTheHolderOnly) {
  ToolRuns runs;
  auto first = std::make_optional(runs.TakeTurn(dir_.path()));
  { const ToolRuns::FolderTurn other = runs.TakeTurn(dir_.path() / "elsewhere"); }
  std::promise<void> got;
  std::thread second([&] {
    const ToolRuns::FolderTurn turn = runs.TakeTurn(dir_.path());
    got.set_value();
  });
  std::future<void> second_got = got.get_future();
  EXPECT_EQ(second_got.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  first.reset();
  EXPECT_EQ(second_got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  second.join();
  { const ToolRuns::FolderTurn again = runs.TakeTurn(dir_.path()); }  // nobody left holding it
}

// A tool that cannot start: no line, and the cause with its code.
TEST_F(RunnerTest, AToolThatCannotStartSaysWhy) {
  struct Case {
    std::string name;
    std::string program;
    ErrorCode code;
  };
  WriteFile(dir_.path() / "tools/plain-file", "not a program");
  std::filesystem::create_directories(dir_.path() / "tools/a-folder");
  for (const Case& c : {Case{"missing", "tools/no-such-program", ErrorCode::kNotFound},
                        Case{"not executable", "tools/plain-file", ErrorCode::kAccessDenied},
                        Case{"a folder", "tools/a-folder", ErrorCode::kAccessDenied}}) {
    SCOPED_TRACE(c.name);
    testing::Watchdog bound(kRelayBound, "the relay of " + c.program);
    Status failure;
    std::vector<std::string> lines;
    const RunEnd how = RelayLoop(dir_.path(), {c.program},
                                 [&](std::string_view line) { lines.emplace_back(line); }, RunLimits{}, nullptr,
                                 &failure);
    EXPECT_EQ(how, RunEnd::kNotStarted);
    EXPECT_THAT(lines, IsEmpty());
    EXPECT_EQ(failure.code(), c.code) << failure.message();
    EXPECT_THAT(failure.message(), ::testing::StartsWith("cannot start " + c.program + ": "));
  }
}

TEST_F(RunnerTest, ARunWithinItsLimitsEndsByItself) {
  const RunEnd how = RelayLoop(dir_.path(), {"/bin/true"}, [](std::string_view) {},
                               RunLimits{std::chrono::seconds(60), std::uint64_t{1} << 30});
  EXPECT_EQ(how, RunEnd::kExited);
}

TEST_F(RunnerTest, TheMemoryLimitHoldsForEveryProcessTheToolStarts) {
  testing::Watchdog bound(kRelayBound, "the relays under a memory limit");
  const std::uint64_t limit = std::uint64_t{256} << 20;
  WriteStandIn(dir_.path() / kTool, "sh -c \"grep 'Max address space' /proc/self/limits\"\n");
  std::vector<std::string> lines;
  RelayLoop(dir_.path(), {kTool}, [&](std::string_view line) { lines.emplace_back(line); },
            RunLimits{std::chrono::seconds(60), limit});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::ContainsRegex(std::to_string(limit) + " +" + std::to_string(limit)));

  // A tool that asks for more fails to get it.
  if (std::filesystem::exists("/usr/bin/python3")) {
    lines.clear();
    WriteStandIn(dir_.path() / kTool, "/usr/bin/python3 -c 'b = bytearray(1 << 30); print(\"got it\")' 2>/dev/null\n"
                                      "echo \"status $?\"\n");
    RelayLoop(dir_.path(), {kTool}, [&](std::string_view line) { lines.emplace_back(line); },
              RunLimits{std::chrono::seconds(60), limit});
    EXPECT_THAT(lines, ElementsAre("status 1"));
  }
}

TEST_F(RunnerTest, StoppingEndsTheRunningToolsAndEveryLaterOne) {
  ToolRuns runs;
  WriteStandIn(dir_.path() / kTool, kNeverEnds);
  std::promise<void> started;
  std::vector<std::string> lines;
  auto run = std::async(std::launch::async, [&] {
    return RelayLoop(dir_.path(), {kTool}, [&](std::string_view line) {
      lines.emplace_back(line);
      if (lines.size() == kNeverEndsLines) started.set_value();
    }, RunLimits{}, &runs);
  });
  // A future that never becomes ready would hang in its destructor.
  testing::Watchdog bound(kRelayBound, "the stopped relay");
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  runs.StopAll();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(run.get(), RunEnd::kStopped);
  for (const std::string& pid : lines) EXPECT_TRUE(EndsSoon(pid)) << pid;

  // A tool that starts after the stop is ended at once.
  auto later = std::async(std::launch::async, [&] {
    return RelayLoop(dir_.path(), {kTool}, [](std::string_view) {}, RunLimits{}, &runs);
  });
  ASSERT_EQ(later.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "a tool started after the stop was not ended";
  EXPECT_EQ(later.get(), RunEnd::kStopped);
}

// Each run's mark is its own, whatever the numbers: the end of run N leaves
// alone the tools of run 10N (and 10N+1 to 10N+9), whose marks begin with N's.
TEST_F(RunnerTest, TheEndOfARunLeavesTheToolsOfRunsWithLongerNumbersRunning) {
  testing::Watchdog bound(kRelayBound, "runs whose numbers begin alike");
  auto number_of = [](const std::string& mark) { return std::stoul(mark.substr(mark.rfind('.') + 1)); };
  // The first tool leaves a process outside its group and ends when told.
  WriteStandIn(dir_.path() / "tools/first",
               "setsid sleep 1000 &\necho $!\nwhile [ ! -e end-first ]; do sleep 0.05; done\n");
  WriteStandIn(dir_.path() / kTool, kNeverEnds);
  const unsigned long first_run = number_of(platform::posix::NewRunMark()) + 1;

  std::promise<std::string> first_started;
  auto first = std::async(std::launch::async, [&] {
    return RelayLoop(dir_.path(), {"tools/first"},
                     [&](std::string_view line) { first_started.set_value(std::string(line)); });
  });
  std::future<std::string> first_line = first_started.get_future();
  ASSERT_EQ(first_line.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const std::string first_leftover = first_line.get();

  // The next run is run 10N.
  while (number_of(platform::posix::NewRunMark()) + 1 < first_run * 10) {
  }
  ToolRuns runs;
  std::promise<void> later_started;
  std::vector<std::string> later_pids;
  auto later = std::async(std::launch::async, [&] {
    return RelayLoop(dir_.path(), {kTool}, [&](std::string_view line) {
      later_pids.emplace_back(line);
      if (later_pids.size() == kNeverEndsLines) later_started.set_value();
    }, RunLimits{}, &runs);
  });
  ASSERT_EQ(later_started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  WriteFile(dir_.path() / "end-first", "");
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(first.get(), RunEnd::kExited);
  EXPECT_TRUE(EndsSoon(first_leftover)) << "what run " << first_run << " left behind still runs";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const std::string& pid : later_pids) {
    EXPECT_TRUE(Running(pid)) << "the end of run " << first_run << " killed process " << pid << " of run "
                              << first_run * 10;
  }
  EXPECT_EQ(later.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "run " << first_run * 10 << " ended with run " << first_run;

  runs.StopAll();
  ASSERT_EQ(later.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  for (const std::string& pid : later_pids) EXPECT_TRUE(EndsSoon(pid)) << pid;
}

}  // namespace
}  // namespace mervox::toolchain
