#include "controllers/ws_base.h"

#include "util/strings.h"

namespace mervox::controllers {

namespace {

namespace bh = boost::beast::http;

// Whether a comma-separated header value holds `token` (case ignored).
bool HasToken(std::string_view value, std::string_view token) {
  const std::string lower = ToLower(value);
  std::string_view rest(lower);
  while (true) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == token) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

void RefuseUpgrade(http::Context& c, bh::status status) {
  c.Reply(std::string(bh::obsolete_reason(status)) + "\n", static_cast<unsigned>(status));
  c.response().set("Sec-Websocket-Version", "13");
}

}  // namespace

std::shared_ptr<http::WsConnection> WsBase::Accept(http::Context& c, pages::Page page, std::string* upgrade_error,
                                                   bool* replaced) {
  auto refuse = [&](bh::status status, const char* reason) -> std::shared_ptr<http::WsConnection> {
    RefuseUpgrade(c, status);
    if (upgrade_error) *upgrade_error = reason;
    return nullptr;
  };

  // A foreign page changes nothing, and is no failed upgrade of ours.
  if (!c.OriginAllowed()) {
    RefuseUpgrade(c, bh::status::forbidden);
    return nullptr;
  }

  // The page that held the endpoint goes, whether or not this upgrade works.
  if (std::shared_ptr<http::MessageSink> previous = connections_.Take(page)) {
    previous->Abort();
    if (replaced) *replaced = true;
  }

  if (c.Header("Sec-WebSocket-Version") != "13") {
    return refuse(bh::status::bad_request, "unsupported 'Sec-WebSocket-Version' (13 expected)");
  }
  if (!HasToken(c.Header("Connection"), "upgrade")) {
    return refuse(bh::status::bad_request, "'upgrade' token not found in 'Connection' header");
  }
  if (!HasToken(c.Header("Upgrade"), "websocket")) {
    return refuse(bh::status::bad_request, "'websocket' token not found in 'Upgrade' header");
  }
  if (c.Header("Sec-WebSocket-Key").empty()) {
    return refuse(bh::status::bad_request, "'Sec-WebSocket-Key' header is missing or blank");
  }

  // The connection is stored before the page sees it open: a request the
  // page sends next must find it there.
  std::shared_ptr<http::WsConnection> claimed;
  Result<std::shared_ptr<http::WsConnection>> upgraded =
      c.Upgrade([&](const std::shared_ptr<http::WsConnection>& connection) {
        claimed = connection;
        connections_.Store(page, connection);
      });
  if (!upgraded.ok()) {
    if (claimed) connections_.ReleaseIf(page, claimed.get());
    if (upgrade_error) *upgrade_error = upgraded.message();
    return nullptr;
  }
  page_log_.Opened(page, upgraded->get(), std::string(c.Header("Origin")));
  take_turn_ = [&c] { return c.TakeTurn(); };
  return *upgraded;
}

void WsBase::RunLoop(pages::Page page, const std::shared_ptr<http::WsConnection>& connection,
                     const std::function<void(std::string_view)>& on_message,
                     const std::function<void()>& on_end) {
  struct CleanUp {
    http::PageConnections& connections;
    pages::PageLog& log;
    pages::Page page;
    const std::shared_ptr<http::WsConnection>& connection;
    const std::function<void()>& on_end;
    ~CleanUp() {
      connection->Abort();
      if (on_end) on_end();
      connections.ReleaseIf(page, connection.get());
      log.Closed(page, connection.get());
    }
  } clean_up{connections_, page_log_, page, connection, on_end};

  // The page is connected; its messages wait until the endpoint has a turn
  // for its handler.
  if (take_turn_ && !take_turn_()) return;
  while (true) {
    Result<std::string> message = connection->Read();
    if (!message.ok()) break;
    on_message(*message);
  }
}

}  // namespace mervox::controllers
