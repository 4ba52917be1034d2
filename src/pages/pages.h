#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mervox::pages {

// The pages that the service talks to, one per WebSocket endpoint: the code
// page (/ws/code), the block-editor page (/ws/device) and the robot page
// (/ws/ipal).
enum class Page { kCode, kDevice, kRobot };
inline constexpr std::array<Page, 3> kAllPages = {Page::kCode, Page::kDevice, Page::kRobot};

// The path of each page's endpoint, the one place where it is written. The
// router hands the page on with every request it matches, however the path
// was spelt ("/ws/code/", "/ws/%63ode"), so that the page's threads, its live
// connection and the report never see the spelling.
constexpr std::string_view EndpointPath(Page page) {
  switch (page) {
    case Page::kCode: return "/ws/code";
    case Page::kDevice: return "/ws/device";
    case Page::kRobot: return "/ws/ipal";
  }
  return {};
}

// How the serial, toolchain and robot code reach the page that is connected
// on an endpoint at that moment, without knowing anything of the HTTP layer.
// Each text is one text message, written whole and in order. A send to an
// endpoint with no page connected writes nothing; a failed send is ignored.
// A send waits only while the page's outgoing queue is full.
class Pages {
 public:
  virtual ~Pages() = default;

  // The text is taken, not copied: a sender's buffer becomes the message.
  virtual void Send(Page page, std::string text) = 0;
  // Whether a page is connected on the endpoint now, so that a sender can
  // skip making a text that would go nowhere. A page may come or go right
  // after; Send stays correct either way.
  virtual bool Connected(Page page) const = 0;
  // Several messages at once, in order.
  virtual void SendAll(Page page, std::vector<std::string> texts) = 0;
  // Send for a sender that must never wait (it runs on an I/O thread): the
  // text is queued even when the queue is full. False when the queue is
  // full now: the sender then sends nothing more to this page until
  // `on_room` has run, once, on any thread, when there is room again or the
  // page is gone. A page that stays full for its stall limit is dropped, as
  // with Send.
  virtual bool SendWithoutWaiting(Page page, std::string text, std::function<void()> on_room) = 0;

  void SendToRobotPage(std::string text) { Send(Page::kRobot, std::move(text)); }
};

}  // namespace mervox::pages
