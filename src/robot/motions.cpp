/*
 * Holds the motion commands as data: a table ties each command word to as many as four robot
 * requests and the pauses after them. FindMotion looks up a word, and RunMotion plays the entry it
 * is given, finishing one request before starting the next. The page's value joins in at that
 * point, through the parameters marked as coming from the page, so the table itself stays
 * constant. The address and the settings come from the link's shared state.
 */
#include "robot/motions.h"

#include <algorithm>

#include "robot/raw_get.h"
#include "robot/request_target.h"

namespace mervox::robot {

namespace {

// Names for the builders' last argument, so that a table row shows where its pauses fall.
constexpr bool kPause = true;
constexpr bool kNoPause = false;

constexpr MotionParam Fixed(std::string_view key, std::string_view text) { return {key, text, false}; }
// The text stays empty because TextOf takes the page's value for such a parameter.
constexpr MotionParam FromPage(std::string_view key) { return {key, {}, true}; }

// A call with one parameter: the empty second one has an empty key, which TargetOf reads as
// "none".
constexpr MotionCall Call(std::string_view method, MotionParam param, bool pause) {
  return {method, param, {}, pause};
}
constexpr MotionCall Remote(std::string_view param, bool pause) {
  return {"remoteControl", Fixed("param", param), {}, pause};
}
// Two parameters, the fixed movement name first and the page's value second; TargetOf keeps that
// order.
constexpr MotionCall RemoteWithValue(std::string_view param, bool pause) {
  return {"remoteControl", Fixed("param", param), FromPage("value"), pause};
}
constexpr MotionCall Motor(std::string_view param, bool pause) {
  return {"motorsControl", Fixed("param", param), FromPage("value"), pause};
}

// Every motion and expression command the page may send.
constexpr std::array<Motion, 28> kMotions = {{
    {"head-nod", {Remote("headForward", kPause), Remote("headBack", kNoPause)}},
    {"head-shake",
     {Remote("headLeft", kPause), Remote("headRight", kPause), Remote("headRight", kPause),
      Remote("headLeft", kNoPause)}},
    {"face-mode", {Call("emoji", FromPage("param"), kPause)}},
    {"head-turn-left", {RemoteWithValue("headLeft", kPause)}},
    {"head-turn-right", {RemoteWithValue("headRight", kPause)}},
    {"left-arm-rise", {Motor("ARM_ROTATION_LEFT", kPause)}},
    {"right-arm-rise", {Motor("ARM_ROTATION_RIGHT", kPause)}},
    // Both sides: the left request, then the right one at once.
    {"both-arm-rise", {Motor("ARM_ROTATION_LEFT", kNoPause), Motor("ARM_ROTATION_RIGHT", kPause)}},
    {"both-arm-swing", {Motor("ARM_SWING_LEFT", kNoPause), Motor("ARM_SWING_RIGHT", kPause)}},
    {"both-forearm-rotate", {Motor("FOREARM_ROTATION_LEFT", kNoPause), Motor("FOREARM_ROTATION_RIGHT", kPause)}},
    {"both-forearm-swing", {Motor("FOREARM_SWING_LEFT", kNoPause), Motor("FOREARM_SWING_RIGHT", kPause)}},
    // Unlike the other two-sided commands, the wrists take no pause at all.
    {"both-wrist-rotate", {Motor("WRIST_LEFT", kNoPause), Motor("WRIST_RIGHT", kNoPause)}},
    {"left-arm-swing", {Motor("ARM_SWING_LEFT", kPause)}},
    {"right-arm-swing", {Motor("ARM_SWING_RIGHT", kPause)}},
    {"left-forearm-rotate", {Motor("FOREARM_ROTATION_LEFT", kPause)}},
    {"right-forearm-rotate", {Motor("FOREARM_ROTATION_RIGHT", kPause)}},
    {"left-forearm-swing", {Motor("FOREARM_SWING_LEFT", kPause)}},
    {"right-forearm-swing", {Motor("FOREARM_SWING_RIGHT", kPause)}},
    {"left-wrist-rotate", {Motor("WRIST_LEFT", kPause)}},
    {"right-wrist-rotate", {Motor("WRIST_RIGHT", kPause)}},
    {"wheel-forward", {RemoteWithValue("goForward", kPause)}},
    {"wheel-backward", {RemoteWithValue("goBack", kPause)}},
    {"wheel-turn-left", {RemoteWithValue("turnLeft", kPause)}},
    {"wheel-turn-right", {RemoteWithValue("turnRight", kPause)}},
    {"action", {Call("doAction", FromPage("action"), kPause)}},
    {"speak", {Call("startSpeak", FromPage("text"), kPause)}},
    {"take-photo", {Call("doAction", Fixed("action", "TAKE_PHOTO"), kPause)}},
    {"page-turning", {Call("doAction", Fixed("action", "TURN_BOOK"), kPause)}},
}};

// Returns a view, not a copy, so the page's value must outlive the building of the target.
std::string_view TextOf(const MotionParam& param, std::string_view value) {
  return param.from_page ? value : param.text;
}

// For "left-arm-rise" with the value "30" the parameters are param=ARM_ROTATION_LEFT and value=30;
// for "head-nod" the second key is empty, so the page's value is not used.
std::string TargetOf(const MotionCall& call, std::string_view value) {
  const TargetParam first{call.first.key, TextOf(call.first, value)};
  if (call.second.key.empty()) return RequestTarget(call.method, {first});
  return RequestTarget(call.method, {first, {call.second.key, TextOf(call.second, value)}});
}

}  // namespace

const Motion* FindMotion(std::string_view word) {
  const auto found =
      std::find_if(kMotions.begin(), kMotions.end(), [&](const Motion& motion) { return motion.word == word; });
  // The pointer leads into the constant table, so it stays valid and the caller must not free it.
  return found == kMotions.end() ? nullptr : &*found;
}

void RunMotion(RobotLink& link, const Motion& motion, std::string_view value) {
  const RobotSettings& settings = link.state.settings();
  for (const MotionCall& call : motion.calls) {
    // A row with fewer than four calls leaves the rest empty, and the first empty method ends the
    // motion: "head-nod" stops at the third place. "head-shake" fills all four, and the loop ends
    // by itself. Used places must therefore come first, without gaps.
    if (call.method.empty()) break;
    (void)RawGet(link.state.BotIP(), settings.port, TargetOf(call, value), settings.limits, &link.requests());
    // The result is dropped, so the motion's later requests are still made.
    if (call.pause_after) (void)link.Pause(settings.pause);
  }
}

}  // namespace mervox::robot
