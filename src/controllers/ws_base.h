#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/controller.h"
#include "http/ws_connection.h"
#include "http/ws_slots.h"
#include "pages/page_log.h"

namespace mervox::controllers {

// What the three WebSocket handlers share: accepting a page into the
// endpoint's slot (replacing the page that was there) and the read loop.
class WsBase : public http::Controller {
 protected:
  WsBase(http::WsSlots& ws, pages::PageLog& page_log) : ws_(ws), page_log_(page_log) {}

  // Refuses a foreign page, closes the slot's connection, checks the upgrade
  // request, upgrades and stores the new connection in the slot (closing
  // any connection that an overlapping upgrade stored meanwhile). nullptr
  // when refused (the refusal is answered); `upgrade_error` then gets the
  // reason, unless the origin was refused (which touches nothing).
  // `replaced`, when given, tells whether a page held the slot before and
  // was closed for this one.
  std::shared_ptr<http::WsConnection> Accept(http::Context& c, http::WsSlot slot,
                                             std::string* upgrade_error = nullptr, bool* replaced = nullptr);

  // Hands each message to `on_message` until a read fails; then closes the
  // connection and empties the slot if it still holds it, on every way out.
  // `on_end`, when given, runs after the connection is closed and before the
  // slot is emptied.
  void RunLoop(http::WsSlot slot, const std::shared_ptr<http::WsConnection>& connection,
               const std::function<void(std::string_view)>& on_message,
               const std::function<void()>& on_end = nullptr);

  http::WsSlots& ws_;
  pages::PageLog& page_log_;
};

}  // namespace mervox::controllers
