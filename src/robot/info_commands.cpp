// The commands that answer the page: connect, disconnect, heartbeat, info.

#include "robot/info_commands.h"

#include <string>

#include "robot/raw_get.h"
#include "robot/request_target.h"

namespace mervox::robot {

namespace {

constexpr std::string_view kHeartbeatText = "iRemoter http update robot info";

std::string HeartbeatTarget() { return RequestTarget("heartbeat", {{"text", kHeartbeatText}}); }

// The heartbeat request, whose whole answer body is the information text.
Result<std::string> AskForInfo(const RobotLink& link, std::string_view address) {
  const RobotSettings& settings = link.state.settings();
  return RawGet(address, settings.port, HeartbeatTarget(), settings.limits, &link.requests());
}

// A command called off (its page was replaced) answers nobody: the newer page
// did not ask.
void Answer(RobotLink& link, std::string_view text) {
  if (!link.cancelled()) link.pages.SendToRobotPage(std::string(text));
}

// Connect and disconnect go to the page's address; an empty one asks the
// default address.
std::string_view TargetHost(const RobotLink& link, std::string_view address) {
  return address.empty() ? std::string_view(link.state.settings().default_address) : address;
}

}  // namespace

void ConnectRobot(RobotLink& link, std::string_view address) {
  const RobotSettings& settings = link.state.settings();
  RobotRequest request(settings.limits, &link.requests());
  const Status resolved = request.Resolve(TargetHost(link, address), settings.port);
  // An address that is refused is never sent to and never kept.
  if (resolved.Is(ErrorCode::kInvalidArgument)) {
    Answer(link, "error");
    return;
  }
  // Any other address is in use from now on, whether or not the robot
  // answers. An empty one is kept as it is; only this request falls back to
  // the default.
  link.state.SetBotIP(std::string(address));
  Result<std::string> info = resolved.ok() ? request.Get(HeartbeatTarget()) : Result<std::string>(resolved);
  if (!info) {
    Answer(link, "error");
    return;
  }
  link.state.SetBotInfoStr(info.value());
  Answer(link, info.value());
}

void DisconnectRobot(RobotLink& link, std::string_view address) {
  if (!AskForInfo(link, TargetHost(link, address))) {
    Answer(link, "error");
    return;
  }
  link.state.SetBotInfoStr("");
  Answer(link, "success");
}

void Heartbeat(RobotLink& link) {
  // No fallback here: with no address in use there is no host, and nothing
  // is sent.
  Result<std::string> info = AskForInfo(link, link.state.BotIP());
  if (!info) {
    Answer(link, "error");
    return;
  }
  link.state.SetBotInfoStr(info.value());
  Answer(link, info.value());
}

void RobotInfo(RobotLink& link) { Answer(link, link.state.BotInfoStr()); }

}  // namespace mervox::robot
