// GET /status while a tool hangs when it is asked its version: the report
// answers at once, every time, and so does the port list beside it; each
// tool file is asked once.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/client.h"
#include "support/service_fixture.h"
#include "toolchain/tool_harness.h"

namespace mervox::testing {
namespace {

using namespace std::chrono_literals;

// The report once it holds `text`, or the last one.
std::string ReportWith(std::uint16_t port, const std::string& text) {
  std::string body;
  for (int i = 0; i < 200 && body.find(text) == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(25ms);
    body = HttpRequest(port, "GET", "/status").body;
  }
  return body;
}

TEST(StatusReport, AnswersWhileAToolHangsWhenAskedItsVersion) {
  app::ServiceOptions options;
  // Far longer than any bound below: a report that waited for the tool
  // could not answer within them.
  options.tool_version_limit = 60s;
  ServiceHarness h(options);
  const auto builder = h.dir() / "arduino/arduino-builder";
  WriteStandIn(builder, "if [ \"$1\" = -version ]; then echo asked >> version-asks; exec sleep 120; fi\n");
  WriteStandIn(h.dir() / "arduino/hardware/tools/avr/bin/avrdude", "echo 'avrdude version 7.1, URL: <x>'\n");

  std::vector<std::future<HttpReply>> reports;
  for (int i = 0; i < 8; ++i) {
    reports.push_back(std::async(std::launch::async, [&] { return HttpRequest(h.port(), "GET", "/status"); }));
  }
  auto list = std::async(std::launch::async, [&] { return HttpRequest(h.port(), "GET", "/device/serial/list"); });
  for (auto& report : reports) {
    ASSERT_EQ(report.wait_for(2500ms), std::future_status::ready) << "a report waited for the tool";
    HttpReply reply = report.get();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_NE(reply.body.find("arduino/arduino-builder: present; (its version is being asked"), std::string::npos)
        << reply.body;
  }
  ASSERT_EQ(list.wait_for(2500ms), std::future_status::ready) << "the port list waited behind the reports";
  EXPECT_EQ(list.get().status, 200u);

  // The tool that answers is in a report soon; the hung one was asked once.
  EXPECT_NE(ReportWith(h.port(), "avrdude: present; avrdude version 7.1").find("avrdude version 7.1"),
            std::string::npos);
  EXPECT_EQ(ReadFile(h.dir() / "version-asks"), "asked\n");

  // A builder put in its place is a new file: it is asked in turn.
  WriteStandIn(builder, "echo 'Arduino Builder 1.6.1'\n");
  std::filesystem::last_write_time(builder, std::filesystem::last_write_time(builder) + 2s);
  EXPECT_NE(ReportWith(h.port(), "arduino-builder: present; Arduino Builder 1.6.1").find("Arduino Builder 1.6.1"),
            std::string::npos);
}

}  // namespace
}  // namespace mervox::testing
