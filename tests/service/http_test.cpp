// The HTTP service as a page and local tools see it, in process.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/client.h"
#include "support/service_fixture.h"

namespace mervox::testing {
namespace {

constexpr char kAllowed[] = "http://localhost:8000";
constexpr char kBanner[] = "Mervox Service for the Mervox platform, https://www.mervox.com";

// A null location, the default, means that header isn't checked either.
struct RouteCase {
  const char* method;
  const char* target;
  unsigned status;
  const char* body;      // nullptr: not checked
  const char* location = nullptr;
};

TEST(HttpService, RouteTable) {
  ServiceHarness h;
  const RouteCase cases[] = {
      {"GET", "/", 200, kBanner},
      {"GET", "/.*", 200, kBanner},
      {"GET", "/?x=1", 200, kBanner},
      {"GET", "/x/y", 302, "<a href=\"/\">Found</a>.\n\n", "/"},
      {"GET", "/index.html", 302, nullptr, "/"},
      {"POST", "/x/y", 302, "", "/"},
      {"HEAD", "/x/y", 302, "", "/"},
      {"POST", "/ws/code", 302, "", "/"},
      {"PUT", "/ws/device", 302, "", "/"},
      {"POST", "/", 405, "Method Not Allowed\n"},
      {"HEAD", "/", 405, nullptr},
      {"PUT", "/open/chrome", 405, "Method Not Allowed\n"},
      {"DELETE", "/.*", 405, "Method Not Allowed\n"},
      {"PUT", "/device/serial/list", 405, "Method Not Allowed\n"},
      {"PATCH", "/device/serial/list", 405, "Method Not Allowed\n"},
      {"TRACE", "/", 405, "Method Not Allowed\n"},
      {"BREW", "/", 405, "Method Not Allowed\n"},
      {"PROPFIND", "/x", 405, "Method Not Allowed\n"},
      {"get", "/", 405, "Method Not Allowed\n"},
      {"OPTIONS", "/", 405, "Method Not Allowed\n"},  // no pre-flight headers: routed
      {"OPTIONS", "/x/y", 302, "", "/"},
      {"GET", "/Open/Chrome", 302, nullptr, "/"},
      {"GET", "/device/COM3", 302, nullptr, "/"},
      {"GET", "/device/COM3/open/x", 302, nullptr, "/"},
      {"GET", "/device//open", 302, nullptr, "/"},
      {"GET", "/device/COM3/open", 200, ""},
      {"GET", "/device/serial/foo", 200, ""},
      {"POST", "/device/serial/foo", 200, "error:401"},
      {"GET", "/%2e%2A", 200, kBanner},  // the decoded path is "/.*"
      {"GET", "/%zz", 400, "Bad Request\n"},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpReply r = HttpRequest(h.port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    if (c.body) {
      EXPECT_EQ(r.body, c.body);
    }
    if (c.location) {
      EXPECT_EQ(r.Header("location"), c.location);
    }
    EXPECT_FALSE(r.Has("server"));
    EXPECT_FALSE(r.Has("access-control-allow-origin"));
  }
}

TEST(HttpService, OpenChromeAnswersOkWithTrailingSlashAndWithoutBrowser) {
  app::ServiceOptions options;
  // With no candidate on disk the service falls back to the name on the path, which doesn't exist
  // either, so the launch is bound to fail.
  options.browser_candidates = {"/nonexistent/chrome"};
  options.browser_on_path = "mervox-no-such-browser";
  ServiceHarness h(options);
  for (const char* target : {"/open/chrome", "/open/chrome/", "//open//chrome"}) {
    HttpReply r = HttpRequest(h.port(), "GET", target);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "ok");
  }
  // The page still gets "ok"; the failure shows up in the service's output, possibly after the
  // reply, hence the wait.
  EXPECT_TRUE(h.WaitForOutput(
      "cmd.Run() failed with exec: \"mervox-no-such-browser\": executable file not found in $PATH\n"));
}

TEST(HttpService, OpenChromeStartsTheFirstCandidateWithTheContestPage) {
  TempDir browsers;
  const auto record = browsers.path() / "launches";
  auto make_browser = [&](const std::string& name) {
    const auto path = browsers.path() / name;
    // The fake browser is a shell script that appends its own name and its arguments to the record
    // file. Appending keeps both launches, and the name shows which candidate was run.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|%s\\n' \"" << name << "\" \"$*\" >> '" << record.string() << "'\n";
    // Without execute permission the script could not be started.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  app::ServiceOptions options;
  // The third path is never created. Two of the three exist, so the record shows that list order
  // decides.
  options.browser_candidates = {make_browser("first"), make_browser("second"), (browsers.path() / "none").string()};
  ServiceHarness h(options);

  EXPECT_EQ(HttpRequest(h.port(), "GET", "/open/chrome").body, "ok");
  EXPECT_EQ(HttpRequest(h.port(), "GET", "/open/chrome").body, "ok");
  std::string launches;
  // The scripts run in processes of their own and may write after the replies have arrived. The
  // loop polls for up to 250 times 20 ms, or 5 seconds, and stops once two lines of 37 characters,
  // 74 in total, are there.
  for (int i = 0; i < 250; ++i) {
    // Opened anew in each round, because the first script creates the file; until then the read
    // gives an empty string.
    std::ifstream in(record);
    launches.assign(std::istreambuf_iterator<char>(in), {});
    if (launches.size() >= 2 * std::string("first|https://www.mervox.com/contest\n").size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(launches, "first|https://www.mervox.com/contest\nfirst|https://www.mervox.com/contest\n");
}

TEST(HttpService, CrossOriginHeadersOnAllowedOrigins) {
  ServiceHarness h;
  HttpReply r = HttpRequest(h.port(), "GET", "/open/chrome", {{"Origin", kAllowed}});
  EXPECT_EQ(r.body, "ok");
  // The origin is echoed rather than answered with "*", since browsers reject the wildcard for
  // requests with credentials.
  EXPECT_EQ(r.Header("access-control-allow-origin"), kAllowed);
  EXPECT_EQ(r.Header("access-control-allow-credentials"), "true");
  EXPECT_EQ(r.Header("access-control-allow-methods"), "POST,GET");
  EXPECT_EQ(r.Header("access-control-allow-headers"), "Origin,Content-Type,Authorization,Access-Control-Allow-Origin");
  EXPECT_EQ(r.Header("access-control-expose-headers"), "Content-Length,Access-Control-Allow-Origin");

  // The headers stay on the error handler's redirect too.
  r = HttpRequest(h.port(), "GET", "/nowhere", {{"Origin", "https://www.mervox.com"}});
  EXPECT_EQ(r.status, 302u);
  EXPECT_EQ(r.Header("access-control-allow-origin"), "https://www.mervox.com");

  // Without an Origin header (the second instance, local tools): served, no headers.
  r = HttpRequest(h.port(), "GET", "/open/chrome");
  EXPECT_EQ(r.body, "ok");
  EXPECT_FALSE(r.Has("access-control-allow-origin"));
}

TEST(HttpService, PreFlights) {
  ServiceHarness h;
  struct Case {
    const char* origin;
    const char* method;
    const char* headers;
    const char* allow_methods;  // nullptr: absent
    const char* allow_headers;  // nullptr: absent
    bool cors;
  };
  const Case cases[] = {
      {kAllowed, "POST", "content-type, X-Other", "POST,GET", "content-type", true},
      {kAllowed, "GET", " Origin ,AUTHORIZATION,access-control-allow-origin", "POST,GET",
       "Origin,AUTHORIZATION,access-control-allow-origin", true},
      {kAllowed, "PUT", "", nullptr, nullptr, true},
      {kAllowed, "post", "X-Other", nullptr, nullptr, true},
      {kAllowed, "", "Content-Type", nullptr, "Content-Type", true},
      {"https://evil.example", "POST", "Content-Type", nullptr, nullptr, false},
      {"", "POST", "Content-Type", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.method + " " + c.headers);
    Headers headers;
    if (*c.origin) headers.emplace_back("Origin", c.origin);
    if (*c.method) headers.emplace_back("Access-Control-Request-Method", c.method);
    if (*c.headers) headers.emplace_back("Access-Control-Request-Headers", c.headers);
    // On a route whose handler would answer 405, and on a path without a route.
    for (const char* target : {"/", "/device/serial/open", "/no/route"}) {
      HttpReply r = HttpRequest(h.port(), "OPTIONS", target, headers);
      EXPECT_EQ(r.status, 200u);
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.Has("access-control-allow-methods"), c.allow_methods != nullptr);
      if (c.allow_methods) {
        EXPECT_EQ(r.Header("access-control-allow-methods"), c.allow_methods);
      }
      EXPECT_EQ(r.Has("access-control-allow-headers"), c.allow_headers != nullptr);
      if (c.allow_headers) {
        EXPECT_EQ(r.Header("access-control-allow-headers"), c.allow_headers);
      }
      EXPECT_EQ(r.Has("access-control-allow-origin"), c.cors);
      if (c.cors) {
        EXPECT_EQ(r.Header("access-control-allow-origin"), c.origin);
        EXPECT_EQ(r.Header("access-control-allow-credentials"), "true");
        EXPECT_EQ(r.Header("access-control-expose-headers"), "Content-Length,Access-Control-Allow-Origin");
      }
    }
  }
}

TEST(HttpService, ForeignPagesAndForeignHostNamesAreRefused) {
  app::ServiceOptions options;
  // No browser can start, so each launch that is attempted leaves one line in the output, which
  // the end of the test counts.
  options.browser_candidates = {};
  options.browser_on_path = "mervox-no-such-browser";
  ServiceHarness h(options);
  const std::string port = std::to_string(h.port());
  struct Case {
    Headers headers;
    unsigned status;
  };
  const Case cases[] = {
      {{{"Origin", "https://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "https://mervox.com.evil.example"}}, 403},
      {{{"Host", "evil.example:" + port}}, 403},
      {{{"Host", "127.0.0.1:1"}}, 403},
      {{{"Host", "127.0.0.1"}}, 403},
      {{{"Host", "LOCALHOST:" + port}}, 200},
      {{{"Host", "localhost:" + port}, {"Origin", kAllowed}}, 200},
      {{{"Host", ""}}, 200},  // no Host header at all
      // A browser's request from another site (an <img> or a link sends no
      // Origin) needs an allowed origin.
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Origin", kAllowed}}, 200},
      {{{"Sec-Fetch-Site", "none"}}, 200},
  };
  for (const Case& c : cases) {
    for (const char* method : {"GET", "POST"}) {
      // The GET asks for a browser and the POST closes a device, so an accepted row adds one
      // launch, not two.
      HttpReply r = HttpRequest(h.port(), method, method == std::string("GET") ? "/open/chrome" : "/device/serial/close",
                                c.headers, "d={}");
      EXPECT_EQ(r.status, c.status) << method << " " << c.headers.front().first << ": " << c.headers.front().second;
      if (c.status == 403) {
        EXPECT_EQ(r.body, "Forbidden\n");
        EXPECT_FALSE(r.Has("access-control-allow-origin"));
      }
    }
  }
  // A refused request runs no handler: the browser was never asked for.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Launch failures may be written after the reply, so the output is read once the pause is over.
  const std::string failures = h.Output();
  std::size_t launches = 0;
  // Stepping pos past the start of a hit keeps find from returning the same one again.
  for (std::size_t pos = 0; (pos = failures.find("cmd.Run() failed", pos)) != std::string::npos; ++pos) ++launches;
  // Five of the rows expect 200, and their GET requests are the ones that reach the launch.
  EXPECT_EQ(launches, 5u);
}

TEST(HttpService, DeviceEndpointRecordAndDeviceChecks) {
  ServiceHarness h;
  struct Case {
    const char* target;
    std::string body;
    const char* content_type;
    const char* reply;
  };
  const std::string multipart =
      "--b1\r\nContent-Disposition: form-data; name=\"d\"\r\n\r\n{\"cmd\":\"AT\"}\r\n--b1--\r\n";
  // In the robot rows the reply shows how far a request got: {} or null as d reaches error:404,
  // while a body that gives no usable d stops at error:401. The serial rows end in error:401 even
  // with a well-formed record. Cutting the multipart text at 40 characters ends it inside the word
  // "name" of the part's header, so no field can be read.
  const Case cases[] = {
      {"/device/serial/close", "", "application/x-www-form-urlencoded", "error:401"},
      {"/device/serial/open", "d=", "application/x-www-form-urlencoded", "error:401"},
      {"/device/serial/open", "d=%7B%22port%22%3A%22COM3%22%2C%22baud%22%3A9600%7D",
       "application/x-www-form-urlencoded", "error:401"},
      {"/device/serial/open", "d=not+json", "application/x-www-form-urlencoded", "error:401"},
      {"/device/robot/open", "d=%7B%7D", "application/x-www-form-urlencoded", "error:404"},
      {"/device/robot/open", "d=null", "application/x-www-form-urlencoded", "error:404"},
      {"/device/robot/open?d=%7B%7D", "", "text/plain", "error:404"},  // d from the query
      {"/device/robot/x", multipart, "multipart/form-data; boundary=b1", "error:404"},
      {"/device/robot/x", multipart.substr(0, 40), "multipart/form-data; boundary=b1", "error:401"},
      {"/device/robot/x", "\x01\x02garbage%%%", "application/octet-stream", "error:401"},
  };
  for (const Case& c : cases) {
    HttpReply r = HttpRequest(h.port(), "POST", c.target, {{"Content-Type", c.content_type}}, c.body);
    EXPECT_EQ(r.status, 200u) << c.target;
    EXPECT_EQ(r.body, c.reply) << c.target << " " << c.body;
  }
}

TEST(HttpService, BadInputNeverStopsTheService) {
  ServiceHarness h;
  const std::string port = std::to_string(h.port());
  struct Case {
    std::string bytes;
    const char* status_line;
  };
  // The 413 row sends no body at all: the announced length is enough for the refusal. The 431 row
  // needs a header well past the size limit, hence the 200000 characters.
  const Case cases[] = {
      {"garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nX: " + std::string(200000, 'a') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"POST /device/serial/open HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", ""},  // a TLS hello: no answer expected
  };
  for (const Case& c : cases) {
    // The limit ends the exchange if the server neither answers nor closes the connection.
    const std::string reply = RawExchange(h.port(), c.bytes, std::chrono::seconds(2));
    // Only the start of the reply is compared. For the last row the expected text is empty, so the
    // prefix is empty too and the check passes whatever comes back.
    EXPECT_EQ(reply.substr(0, std::string(c.status_line).size()), c.status_line) << c.bytes.substr(0, 40);
  }
  // An ordinary request after the broken ones shows that the service still answers.
  EXPECT_EQ(HttpRequest(h.port(), "GET", "/").status, 200u);
}

TEST(HttpService, KeepAliveServesRequestsInTurn) {
  ServiceHarness h;
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\n\r\n";
  // The last request asks the server to close, which lets RawExchange return at once instead of
  // waiting for its time limit.
  const std::string last = "GET /.* HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
                           "\r\nConnection: close\r\n\r\n";
  // The three requests go out in one write, so the later ones are already waiting while the first
  // is served.
  const std::string reply = RawExchange(h.port(), request + request + last);
  std::size_t count = 0;
  for (std::size_t pos = 0; (pos = reply.find("HTTP/1.1 200 OK", pos)) != std::string::npos; ++pos) ++count;
  EXPECT_EQ(count, 3u);
}

TEST(HttpService, SecondServiceOnTheSamePortFailsToListen) {
  ServiceHarness first;
  Console quiet([](std::string_view) {});
  app::ServiceOptions options;
  // The port comes from a service that is already listening, so the clash is certain.
  options.port = first.port();
  options.workdir = first.dir();
  app::Service second(options, quiet);
  EXPECT_FALSE(second.Start().ok());
  // The failed start must leave the first service working.
  EXPECT_EQ(HttpRequest(first.port(), "GET", "/").status, 200u);
}

TEST(HttpService, ManyConnectionsAtOnce) {
  ServiceHarness h;
  std::vector<std::thread> clients;
  // Atomic because 16 threads add to it at the same time.
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      // The comparison adds 1 for a good reply and 0 otherwise, so 16 threads with 10 requests
      // each give 160.
      for (int j = 0; j < 10; ++j) ok += HttpRequest(h.port(), "GET", "/").status == 200;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 160);
}

}  // namespace
}  // namespace mervox::testing
