#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/controller.h"
#include "http/ws_connection.h"
#include "http/page_connections.h"
#include "pages/page_log.h"

namespace mervox::controllers {

// What the three WebSocket handlers share: accepting a page as its
// endpoint's live connection (replacing the page that was there) and the
// read loop.
class WsBase : public http::Controller {
 protected:
  WsBase(http::PageConnections& connections, pages::PageLog& page_log) : connections_(connections), page_log_(page_log) {}

  // Refuses a foreign page, closes the page's live connection, checks the
  // upgrade request, upgrades and stores the new connection as the page's
  // (closing any connection that an overlapping upgrade stored meanwhile).
  // nullptr when refused (the refusal is answered); `upgrade_error` then gets
  // the reason, unless the origin was refused (which touches nothing).
  // `replaced`, when given, tells whether a page was connected before and
  // was closed for this one.
  std::shared_ptr<http::WsConnection> Accept(http::Context& c, pages::Page page,
                                             std::string* upgrade_error = nullptr, bool* replaced = nullptr);

  // Waits for the endpoint's turn (see http::JoinThreads), then hands each
  // message to `on_message` until a read fails; then closes the
  // connection and forgets it as the page's if it still is, on every way
  // out. `on_end`, when given, runs after the connection is closed and
  // before it is forgotten.
  void RunLoop(pages::Page page, const std::shared_ptr<http::WsConnection>& connection,
               const std::function<void(std::string_view)>& on_message,
               const std::function<void()>& on_end = nullptr);

  http::PageConnections& connections_;
  pages::PageLog& page_log_;

 private:
  std::function<bool()> take_turn_;  // from the accepted request's Context
};

}  // namespace mervox::controllers
