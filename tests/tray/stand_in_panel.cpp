// A desktop panel as the tray sees it over D-Bus: it owns the
// StatusNotifierWatcher and the notification service, and plays the user.
// Each step prints one line; the test reads them.
//
//   stand_in_panel TOOL_TIP EXIT_ENTRY   the panel, on $DBUS_SESSION_BUS_ADDRESS
//   stand_in_panel --write-icon FILE     writes a 32x32 icon file
//
// Steps: wait for an item to register, print its icon; print the first
// balloon; wait until the tool tip reads TOOL_TIP; click the icon (Activate)
// and print the balloon; read the menu, print its entries and click
// EXIT_ENTRY; wait until the item has left the bus. Exit code 0 when every
// step happened.

#include <QColor>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

// These names are shared by the set-up in RunPanel, the dispatch in Panel and the calls to the
// item. The two bus names are what the panel claims for itself, while kItem, kProperties and kMenu
// are interfaces it calls on the item; kProperties is also matched on calls that come in.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kItem = QStringLiteral("org.kde.StatusNotifierItem");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kMenu = QStringLiteral("com.canonical.dbusmenu");

// Flushes on each line because stdout is fully buffered when it goes to a pipe or file, and a
// reader waiting for a line such as "ready" would otherwise see it only at exit.
void Say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

// Runs the event loop between checks, which is what lets Panel::handleMessage receive calls and
// change the state that `done` looks at. `done` is tested before the deadline, so it runs at least
// once; a slow `done` can stretch the wait beyond `seconds`.
bool WaitUntil(const std::function<bool()>& done, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns as soon as nothing is pending, so without this pause the loop would
    // spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct Balloon {
  QString icon, title, text;
};

// The watcher and the notification service, on their two paths.
class Panel final : public QDBusVirtualObject {
 public:
  // Bus name of the registered item, empty until one registers. A later registration replaces it.
  QString item_service;
  // In order of arrival and never shortened, so the size counts every Notify so far and an index
  // keeps its meaning.
  QList<Balloon> balloons;

  QString introspect(const QString& path) const override {
    if (path == kWatcherPath) {
      return QStringLiteral(
          "<interface name=\"org.kde.StatusNotifierWatcher\">"
          "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
          "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
          "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
          "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
          "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
          "</interface>");
    }
    // The path is not checked here because RunPanel registers only two. Notify's eight "in"
    // arguments are the eight that handleMessage requires.
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Notifications\">"
        "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
        "<arg type=\"u\" direction=\"out\"/></method>"
        "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
        "</interface>");
  }

  // Serves both paths, choosing by member name and, for some calls, argument count. Returning true
  // means a reply has been sent; false leaves the call to Qt, which answers it with an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (message.interface() == kProperties && member == QLatin1String("Get") && args.size() == 2) {
      // Get's arguments are the interface and the property name, so the name is args[1]. The reply
      // type is a variant, hence the QDBusVariant around the value.
      bus.send(message.createReply(QVariant::fromValue(QDBusVariant(WatcherProperty(args[1].toString())))));
      return true;
    }
    if (message.interface() == kProperties && member == QLatin1String("GetAll")) {
      QVariantMap all;
      for (const char* name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
        all[QString::fromLatin1(name)] = WatcherProperty(QString::fromLatin1(name));
      bus.send(message.createReply(QVariant::fromValue(all)));
      return true;
    }
    if (member == QLatin1String("RegisterStatusNotifierItem") && args.size() == 1) {
      // The item names its bus name, or its object path on the caller's.
      const QString named = args[0].toString();
      // For example, "/StatusNotifierItem" sent by ":1.7" gives ":1.7", while
      // "org.kde.StatusNotifierItem-42-1" is kept as it is.
      item_service = named.startsWith(QLatin1Char('/')) ? message.service() : named;
      bus.send(message.createReply());
      return true;
    }
    if (member == QLatin1String("RegisterStatusNotifierHost")) {
      bus.send(message.createReply());
      return true;
    }
    if (member == QLatin1String("Notify") && args.size() == 8) {
      // Arguments 2, 3 and 4 are the icon name, summary and body. Argument 1, the id to replace,
      // is ignored, so a replacing notification also counts as a new balloon.
      balloons.append({args[2].toString(), args[3].toString(), args[4].toString()});
      // The count after the append serves as the id: the first balloon gets 1, and 0 is never
      // given out. The cast makes it the unsigned type that the signature asks for.
      bus.send(message.createReply(QVariant::fromValue(static_cast<uint>(balloons.size()))));
      return true;
    }
    if (member == QLatin1String("GetCapabilities")) {
      // Wrapped in one QVariant, the list travels as a single string array; the QVariantList in
      // the next reply becomes four separate arguments.
      bus.send(message.createReply(QVariant::fromValue(QStringList{QStringLiteral("body")})));
      return true;
    }
    if (member == QLatin1String("GetServerInformation")) {
      bus.send(message.createReply(QVariantList{QStringLiteral("panel"), QStringLiteral("test"), QStringLiteral("1"),
                                                QStringLiteral("1.2")}));
      return true;
    }
    return false;
  }

 private:
  // The types returned must match the introspection data: b, i and as. Any name other than the two
  // tested yields the item list.
  QVariant WatcherProperty(const QString& name) const {
    if (name == QLatin1String("IsStatusNotifierHostRegistered")) return true;
    if (name == QLatin1String("ProtocolVersion")) return 0;
    return item_service.isEmpty() ? QStringList() : QStringList{item_service};
  }
};

// Blocks until the item answers. An error or an empty reply gives an invalid QVariant; otherwise
// the variant that Get wraps around the value is removed.
QVariant ItemProperty(QDBusConnection& bus, const QString& service, const QString& name) {
  QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"), kProperties,
                                                    QStringLiteral("Get"));
  get << kItem << name;
  const QDBusMessage reply = bus.call(get);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments()[0].value<QDBusVariant>().variant();
}

// a(iiay): the sizes of the images.
QStringList PixmapSizes(const QDBusArgument& pixmaps) {
  QStringList sizes;
  pixmaps.beginArray();
  while (!pixmaps.atEnd()) {
    int width = 0, height = 0;
    QByteArray data;
    pixmaps.beginStructure();
    pixmaps >> width >> height >> data;
    pixmaps.endStructure();
    // Counts an image only if it has four bytes per pixel: 32x32 needs 4096. Others are left out
    // of the result.
    if (data.size() == width * height * 4) sizes << QStringLiteral("%1x%2").arg(width).arg(height);
  }
  pixmaps.endArray();
  return sizes;
}

// (sa(iiay)ss): the title.
QString ToolTipTitle(const QVariant& value) {
  const QDBusArgument tip = value.value<QDBusArgument>();
  QString icon_name, title, text;
  tip.beginStructure();
  tip >> icon_name;
  // Called only to move the read position past the image array; the fields of a D-Bus structure
  // must be read in order, and the title comes after it.
  PixmapSizes(tip);
  tip >> title >> text;
  tip.endStructure();
  return title;
}

struct MenuEntry {
  int id;
  QString label;
};

// (ia{sv}av): the entries under the root.
QList<MenuEntry> MenuEntries(const QDBusArgument& layout) {
  QList<MenuEntry> entries;
  int id = 0;
  QVariantMap properties;
  layout.beginStructure();
  // The root's own id and properties are read only to reach the array of children.
  layout >> id >> properties;
  layout.beginArray();
  while (!layout.atEnd()) {
    QDBusVariant child;
    // Each child comes wrapped in a variant, so it is unpacked into an argument with its own read
    // position. Its own children are not read, so submenus do not appear.
    layout >> child;
    const QDBusArgument entry = child.variant().value<QDBusArgument>();
    int child_id = 0;
    QVariantMap child_properties;
    entry.beginStructure();
    entry >> child_id >> child_properties;
    entry.endStructure();
    // An absent "visible" counts as true, since dbusmenu lets an item omit properties that have
    // their default value. An entry without a label is kept with an empty one.
    if (child_properties.value(QStringLiteral("visible"), true).toBool())
      entries.append({child_id, child_properties.value(QStringLiteral("label")).toString()});
  }
  layout.endArray();
  layout.endStructure();
  return entries;
}

// Gives exit code 1 for a step that did not happen, including a failed menu read or a missing
// entry, where no wait ran out. Code 2 is for a start that failed.
int Fail(const char* step) {
  Say(QStringLiteral("timeout %1").arg(QString::fromLatin1(step)));
  return 1;
}

int RunPanel(const QString& tool_tip, const QString& exit_entry) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  Panel panel;
  // The objects are registered before the names, so whoever sees a name appear finds it answering.
  // The watcher's name comes last, when notifications can already be received.
  if (!bus.registerVirtualObject(kWatcherPath, &panel) || !bus.registerVirtualObject(kNotificationsPath, &panel) ||
      !bus.registerService(kNotifications) || !bus.registerService(kWatcher)) {
    Say(QStringLiteral("cannot take the panel's names: ") + bus.lastError().message());
    return 2;
  }
  Say(QStringLiteral("ready"));

  if (!WaitUntil([&] { return !panel.item_service.isEmpty(); })) return Fail("registration");
  // A copy, so the later steps keep addressing the same item even if another registration changes
  // the field.
  const QString item = panel.item_service;
  Say(QStringLiteral("registered"));
  const QVariant pixmaps = ItemProperty(bus, item, QStringLiteral("IconPixmap"));
  Say(QStringLiteral("icon %1").arg(PixmapSizes(pixmaps.value<QDBusArgument>()).join(QLatin1Char(' '))));

  auto say_balloon = [&](int n) {
    const Balloon& b = panel.balloons[n];
    Say(QStringLiteral("balloon %1|%2|%3").arg(b.icon, b.title, b.text));
  };
  if (!WaitUntil([&] { return panel.balloons.size() >= 1; })) return Fail("start balloon");
  say_balloon(0);

  // While a balloon shows, the item's tool tip carries the balloon's texts.
  QString title;
  if (!WaitUntil([&] {
        title = ToolTipTitle(ItemProperty(bus, item, QStringLiteral("ToolTip")));
        // Each try is a call over the bus; the extra pause keeps the polling slow while the text
        // still differs.
        if (title != tool_tip) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return title == tool_tip;
      }))
    return Fail("tool tip");
  Say(QStringLiteral("tooltip %1").arg(title));

  QDBusMessage activate = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"), kItem,
                                                         QStringLiteral("Activate"));
  activate << 0 << 0;
  bus.call(activate);
  // The start balloon is still in the list, so the click's balloon is the second. The reply to
  // Activate is not looked at; this balloon is the evidence.
  if (!WaitUntil([&] { return panel.balloons.size() >= 2; })) return Fail("click balloon");
  say_balloon(1);

  const QString menu_path = ItemProperty(bus, item, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
  QDBusMessage get_layout = QDBusMessage::createMethodCall(item, menu_path, kMenu, QStringLiteral("GetLayout"));
  // Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for all
  // properties.
  get_layout << 0 << -1 << QStringList();
  const QDBusMessage layout = bus.call(get_layout);
  // The reply holds a revision number and then the layout, which is why argument 1 is read below.
  if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2) return Fail("menu");
  const QList<MenuEntry> entries = MenuEntries(layout.arguments()[1].value<QDBusArgument>());
  int exit_id = -1;
  for (const MenuEntry& entry : entries) {
    Say(QStringLiteral("menu %1").arg(entry.label));
    // The loop goes on after a match so that every entry is printed, even when EXIT_ENTRY is not
    // among them. If two labels match, the last one is clicked.
    if (entry.label == exit_entry) exit_id = entry.id;
  }
  if (exit_id < 0) return Fail("exit entry");

  QDBusMessage click = QDBusMessage::createMethodCall(item, menu_path, kMenu, QStringLiteral("Event"));
  // Event takes the id, the event type, a variant of data and an unsigned timestamp; 0u rather
  // than 0 keeps the signature right.
  click << exit_id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
  bus.call(click);
  Say(QStringLiteral("clicked"));

  if (!WaitUntil([&] { return !bus.interface()->isServiceRegistered(item).value(); })) return Fail("unregistered");
  Say(QStringLiteral("unregistered"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A core application needs no display, so the panel can run without DISPLAY set.
  QCoreApplication app(argc, argv);
  if (argc == 3 && QByteArray(argv[1]) == "--write-icon") {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(0, 120, 215));
    // The format is named outright, so the file's extension does not decide it.
    return image.save(QString::fromLocal8Bit(argv[2]), "ICO") ? 0 : 1;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TOOL_TIP EXIT_ENTRY | --write-icon FILE\n", argv[0]);
    return 2;
  }
  return RunPanel(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]));
}
