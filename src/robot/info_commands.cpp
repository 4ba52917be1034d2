// The commands that answer the page: connect, disconnect, heartbeat, info.

#include <string>

#include "robot/command_url.h"
#include "robot/commands.h"
#include "robot/raw_get.h"
#include "robot/robot_address.h"

namespace mervox::robot {

namespace {

constexpr std::string_view kHeartbeatText = "iRemoter http update robot info";

// The heartbeat request, whose whole answer body is the information text.
Result<std::string> AskForInfo(const RobotLink& link, std::string_view address) {
  const RobotSettings& settings = link.state.settings();
  return RawGet(CommandUrl(address, settings.port, "heartbeat", {{"text", kHeartbeatText}}), settings.limits,
                &link.requests());
}

// A command called off (its page was replaced) answers nobody: the newer page
// did not ask.
void Answer(RobotLink& link, std::string_view text) {
  if (!link.cancelled()) link.pages.SendToRobotPage(text);
}

// An address that is not a plain host is a failed request and never sent.
bool Acceptable(std::string_view address) { return address.empty() || IsRobotHost(address); }

}  // namespace

void ConnectRobot(RobotLink& link, std::string_view address) {
  if (!Acceptable(address)) {
    Answer(link, "error");
    return;
  }
  // The address is in use from now on, whether or not the robot answers. An
  // empty one is kept as it is; only this request falls back to the default.
  link.state.SetBotIP(std::string(address));
  const std::string target = address.empty() ? link.state.settings().default_address : std::string(address);
  Result<std::string> info = AskForInfo(link, target);
  if (!info) {
    Answer(link, "error");
    return;
  }
  link.state.SetBotInfoStr(info.value());
  Answer(link, info.value());
}

void DisconnectRobot(RobotLink& link, std::string_view address) {
  if (!Acceptable(address)) {
    Answer(link, "error");
    return;
  }
  const std::string target = address.empty() ? link.state.settings().default_address : std::string(address);
  if (!AskForInfo(link, target)) {
    Answer(link, "error");
    return;
  }
  link.state.SetBotInfoStr("");
  Answer(link, "success");
}

void Heartbeat(RobotLink& link) {
  // No fallback here: with no address in use the URL has no host and fails.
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
