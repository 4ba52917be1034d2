#pragma once

#include <chrono>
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
  // The version the report shows; empty: the library's (kVersion).
  std::string version;
  std::string address = "127.0.0.1";
  std::uint16_t port = 20190;  // 0: any free port
  // The installation folder: every relative path resolves against it and
  // tools run in it. Absolute.
  std::filesystem::path workdir;
  // The signed-in user's folder for what the service writes (the sketch,
  // the build folder and cache, the script); empty: `workdir`. The program
  // sets platform::UserFilesFolder.
  std::filesystem::path user_files;
  std::vector<std::string> allowed_origins = http::DefaultAllowedOrigins();
  // The robot's HTTP port and the address used for an empty connect value.
  std::uint16_t robot_port = 8080;
  std::string robot_default_address = "192.168.1.100";
  // Time limits of one robot request.
  robot::HttpLimits robot_limits;
  // Where a scan announces the service; tests point it at loopback.
  robot::DiscoverySettings robot_discovery;
  // Where the browser is looked for, in order, and the bare name for PATH.
  std::vector<std::string> browser_candidates = platform::ChromeCandidates();
  std::string browser_on_path{platform::kChromeOnPath};
  // The most WebSocket handlers of one endpoint at work at once (each keeps
  // a thread for its connection's life); the newest page of a full endpoint
  // is connected at once and its messages wait for a turn (http::JoinThreads).
  std::size_t join_threads_per_endpoint = 16;
  // How long a page's outgoing queue may stay full before the page is
  // closed (http::WsConnection).
  std::chrono::milliseconds page_stall_limit{5000};
  // When Chrome does not start: other browsers (bare names along PATH), then,
  // with `desktop_browser`, the desktop's default browser. The program sets
  // these (platform::BrowserFallbacks); a service made by a test starts
  // nothing but what it names.
  std::vector<std::string> browser_fallbacks;
  bool desktop_browser = false;
  // Time and memory limits of the build and flash tools.
  toolchain::ToolLimits tool_limits;
  // How long the report's check waits for a tool to say its version (once
  // per tool file, in the background).
  std::chrono::milliseconds tool_version_limit{3000};
};

}  // namespace mervox::app
