// The console's way to standard output: a stream that takes nothing never
// holds up a line, and what it does not take is counted.

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/console.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;

TEST(Console, AStreamThatTakesNothingHoldsNoLineUpAndTheDroppedOnesAreCounted) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto start = std::chrono::steady_clock::now();
  {
    // Room for about five lines besides the one stuck in the stream.
    Console console(
        [released](std::string_view) {
          released.wait();
          return true;
        },
        50);
    for (int i = 0; i < 100; ++i) console.Print("line " + std::to_string(i) + "\n");
    console.Print("two\nlines\n");
    EXPECT_GE(console.Dropped(), 90u);
    EXPECT_LE(console.Dropped(), 97u);
    ASSERT_EQ(console.Recent().size(), 102u);  // the report keeps them all
    EXPECT_EQ(console.Recent().back().text, "lines");
  }  // ends with its thread still stuck in the stream
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  release.set_value();
}

TEST(Console, LinesAfterTheStreamFailedAreCounted) {
  std::string written;
  std::promise<void> failed;
  {
    Console console(
        [&written, &failed](std::string_view text) {
          if (text == "fails\n") {
            failed.set_value();
            return false;
          }
          written += text;
          return true;
        },
        1 << 20);
    console.Print("one\n");
    console.Print("fails\n");
    failed.get_future().wait();
    for (int i = 0; i < 500 && console.Dropped() == 0; ++i) std::this_thread::sleep_for(10ms);
    console.Print("after\n");
    EXPECT_EQ(console.Dropped(), 2u);
  }
  EXPECT_EQ(written, "one\n");
}

}  // namespace
}  // namespace mervox::testing
