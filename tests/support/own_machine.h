#pragma once

// Tests that start the real program are registered with OWN_NAMESPACES
// (tests/CMakeLists.txt): CTest runs them inside
// tests/support/in_own_namespaces.sh, in mount, network and PID namespaces
// of their own with a private /tmp and /run, so that the program's port,
// lock and session files are the test's alone. Where that cannot be (no
// root), this environment skips them: all of them when they need the
// namespaces (`required`), else only while another service runs here.

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/other_instance.h"

namespace mervox::testing {

class OwnMachine : public ::testing::Environment {
 public:
  explicit OwnMachine(bool required) : required_(required) {}

  static bool Inside() { return std::getenv("MERVOX_IN_OWN_NAMESPACES") != nullptr; }

  void SetUp() override {
    if (Inside()) return;
    if (required_) GTEST_SKIP() << "needs root for namespaces of its own; skipped";
    if (AnotherServiceRuns()) GTEST_SKIP() << "another MervoxService runs on this machine; stop it to run these tests";
  }

 private:
  const bool required_;
};

}  // namespace mervox::testing
