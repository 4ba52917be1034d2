#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "controllers/routes.h"
#include "http/form.h"
#include "http/router.h"
#include "http/page_connections.h"
#include "robot/robot_state.h"
#include "serial/serial_link.h"
#include "util/task_group.h"
#include "toolchain/tool_runs.h"
#include "util/console.h"

namespace mervox::http {
namespace {

TEST(Form, UrlEncodedPairs) {
  Form form;
  // In d, %7B, %22 and %3A decode to a brace, a quote and a colon, and the plus to a space. The
  // bad pair has an escape that isn't hexadecimal and yields no value. Value can't tell an empty
  // field from an absent one.
  form.AddUrlEncoded("d=%7B%22cmd%22%3A%22a+b%22%7D&x=1&x=2&bad=%zz&;skip=1&empty=");
  EXPECT_EQ(form.Value("d"), R"({"cmd":"a b"})");
  EXPECT_EQ(form.Value("x"), "1");  // the first value wins
  EXPECT_EQ(form.Value("bad"), "");
  EXPECT_EQ(form.Value("empty"), "");
  EXPECT_EQ(form.Value("missing"), "");
}

TEST(Form, MultipartFields) {
  const std::string body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"d\"\r\n\r\n"
      "{\"cmd\":\"AT\"}\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "file body\r\n"
      "--XyZ--\r\n";
  Form form;
  EXPECT_TRUE(form.AddMultipart(body, MultipartBoundary("multipart/form-data; boundary=XyZ")));
  EXPECT_EQ(form.Value("d"), "{\"cmd\":\"AT\"}");
  EXPECT_EQ(form.Value("f"), "");  // files are not form values
  // Quotes let a boundary contain a space; they are not part of the result.
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=\"q b\""), "q b");
}

TEST(Form, BrokenMultipartAddsNothing) {
  // The d part is complete, but the closing --B-- is missing, so a field that was already readable
  // must not stay in the form.
  const std::string truncated =
      "--B\r\nContent-Disposition: form-data; name=\"d\"\r\n\r\n{\"cmd\":\"x\"}\r\n--B\r\n"
      "Content-Disposition: form-data; name=\"e\"\r\n\r\nno end";
  for (const std::string& body : {truncated, std::string("garbage"), std::string("--B\r\nno headers end")}) {
    Form form;
    EXPECT_FALSE(form.AddMultipart(body, "B"));
    EXPECT_TRUE(form.empty());
  }
  Form form;
  EXPECT_FALSE(form.AddMultipart("--B--", ""));
}

TEST(Router, ServiceRouteTable) {
  Console console([](std::string_view) {});
  PageConnections connections;
  TaskGroup tasks;
  boost::asio::io_context io;  // nothing is opened
  serial::SerialLink serial(".", connections, io.get_executor());
  robot::RobotState robot;
  toolchain::ToolRuns tool_runs;
  pages::PageLog page_log;
  const controllers::ServiceContext services{".", ".", console, connections, page_log, serial, robot, tool_runs, tasks, {}, {}};
  const Router router = controllers::BuildRouter(services);
  struct Case {
    bool get;
    const char* path;
    bool found;
    const char* did = "";
    const char* action = "";
  };
  const Case cases[] = {
      {true, "/", true},
      {true, "//", true},
      {true, "/.*", true},
      {true, "/index.html", false},
      {true, "/x/y", false},
      {true, "/device/COM3/open", true, "COM3", "open"},
      {false, "/device/serial/send", true, "serial", "send"},
      {true, "/device/COM3", false},
      {true, "/device/COM3/open/x", false},
      {true, "/device//open", false},
      {true, "/open/chrome", true},
      {true, "/open/chrome/", true},
      {true, "//open//chrome", true},
      {true, "/Open/Chrome", false},
      {true, "/ws/code", true},
      {false, "/ws/code", false},  // WebSocket routes exist for GET only
      {false, "/ws/device", false},
      {true, "/ws/ipal/", true},
      {true, "/status", true},
      {true, "/Status", false},
      {true, "/anything", false},
  };
  for (const Case& c : cases) {
    auto match = router.Find(c.get, c.path);
    ASSERT_EQ(match.has_value(), c.found) << c.path;
    if (!match || !*c.did) continue;
    ASSERT_EQ(match->params.size(), 2u);
    EXPECT_EQ(match->params[0], (std::pair<std::string, std::string>(":did", c.did)));
    EXPECT_EQ(match->params[1], (std::pair<std::string, std::string>(":action", c.action)));
  }
}

}  // namespace
}  // namespace mervox::http
