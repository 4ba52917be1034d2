#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "http/origin.h"
#include "platform/tool_paths.h"
#include "robot/robot_state.h"
#include "util/platform_site.h"
#include "toolchain/tool_runs.h"

namespace mervox::app {

using ::mervox::kContestURL;
using ::mervox::kPlatformName;
using ::mervox::kPlatformWebAddress;

// Everything that differs between one service object and another. The
// program uses the defaults; tests pick a free port and a folder of their own.
struct ServiceOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 20190;  // 0: any free port
  // The installation folder: every relative path resolves against it and
  // tools run in it. Absolute.
  std::filesystem::path workdir;
  std::vector<std::string> allowed_origins = http::DefaultAllowedOrigins();
  // The robot's HTTP port and the address used for an empty connect value.
  std::uint16_t robot_port = 8080;
  std::string robot_default_address = "192.168.1.100";
  // Where a scan announces the service; tests point it at loopback.
  robot::DiscoverySettings robot_discovery;
  // Where the browser is looked for, in order, and the bare name for PATH.
  std::vector<std::string> browser_candidates = platform::ChromeCandidates();
  std::string browser_on_path{platform::kChromeOnPath};
  // When Chrome does not start: other browsers (bare names along PATH), then,
  // with `desktop_browser`, the desktop's default browser. The program sets
  // these (platform::BrowserFallbacks); a service made by a test starts
  // nothing but what it names.
  std::vector<std::string> browser_fallbacks;
  bool desktop_browser = false;
  // The most WebSocket handlers that run at once (each keeps a thread for
  // its connection's life); an upgrade beyond them is closed.
  std::size_t max_websocket_threads = 64;
  // Time and memory limits of the build and flash tools.
  toolchain::ToolLimits tool_limits;
};

}  // namespace mervox::app
