// The tray on Linux desktops, with Qt 6: StatusNotifierItem over D-Bus where
// the panel offers it, the XEmbed tray elsewhere; balloons go through the
// desktop's notification service.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/tray_module.h"

#ifdef MERVOX_XCB
#include <xcb/xcb.h>
#endif

namespace mervox::platform {

namespace {

using namespace std::chrono_literals;

// Qt decides once per process whether the panel speaks StatusNotifierItem,
// when the icon is first made. An autostarted program may come before the
// panel, so it waits this long for the panel's watcher first, unless an X
// tray host (XEmbed) is there already. A panel that comes later still gets
// no icon from this process.
constexpr auto kPanelWait = 10s;
constexpr auto kPanelPoll = 100ms;
constexpr int kBalloonMs = 10000;
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

QString Text(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool HaveWaylandPlugin() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

// Whether an X tray host owns the screen's tray selection now; Qt docks
// the icon there when no StatusNotifierItem panel is on the bus.
bool XEmbedHostPresent() {
#ifdef MERVOX_XCB
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return false;  // not on X
  xcb_connection_t* connection = x11->connection();
  // The screen Qt's xcb platform took: the one $DISPLAY names, as xcb_connect reads it.
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
  std::free(host);
  const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
  const xcb_atom_t selection = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;  // no host ever took it
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
#else
  return false;
#endif
}

// Waits until the panel's watcher is on the session bus, an X tray host is
// there, or the time is up.
void WaitForPanel() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return;  // no session bus: XEmbed alone
  const auto deadline = std::chrono::steady_clock::now() + kPanelWait;
  while (!bus.interface()->isServiceRegistered(kWatcher).value() && !XEmbedHostPresent() &&
         std::chrono::steady_clock::now() < deadline) {
    QThread::msleep(static_cast<unsigned long>(kPanelPoll.count()));
  }
}

class QtTray final : public Tray {
 public:
  QtTray(const char* platform) {
    args_ = {"MervoxService", "-platform", platform};
    for (std::string& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    argc_ = static_cast<int>(args_.size());
    app_ = std::make_unique<QApplication>(argc_, argv_.data());
    QApplication::setQuitOnLastWindowClosed(false);
  }

  ~QtTray() override {
    if (icon_) icon_->hide();  // the icon leaves the notification area first
    icon_.reset();
    menu_.reset();
    app_.reset();
  }

  void Build(const TraySettings& settings, Console& console) {
    // The image.
    const QString icon_file = Text(settings.icon_file.string());
    QImageReader reader(icon_file);
    QIcon image;
    if (QImage picture = reader.read(); !picture.isNull()) {
      image = QIcon(QPixmap::fromImage(picture));
    } else {
      console.Print("cannot load the tray image icon.ico from " + settings.icon_file.string() + ": " +
                    reader.errorString().toStdString() + "\n");
    }

    WaitForPanel();
    icon_ = std::make_unique<QSystemTrayIcon>();
    if (!image.isNull()) icon_->setIcon(image);
    icon_->setToolTip(Text(settings.tool_tip));

    // A left click shows the balloon again, without the full stop (or the
    // state shown last).
    title_ = Text(settings.balloon_title);
    click_ = Text(settings.click_balloon);
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this, image](auto reason) {
      if (reason != QSystemTrayIcon::Trigger) return;
      if (image.isNull()) {
        icon_->showMessage(title_, click_, QSystemTrayIcon::NoIcon, kBalloonMs);
      } else {
        icon_->showMessage(title_, click_, image, kBalloonMs);
      }
    });

    menu_ = std::make_unique<QMenu>();
    QAction* diagnostics = menu_->addAction(Text(settings.diagnostics_entry));
    std::function<void()> on_diagnostics = settings.on_diagnostics;
    QObject::connect(diagnostics, &QAction::triggered, [on_diagnostics] {
      if (on_diagnostics) on_diagnostics();
    });
    QAction* exit = menu_->addAction(Text(settings.exit_entry));
    QObject::connect(exit, &QAction::triggered, [] { QCoreApplication::exit(0); });
    icon_->setContextMenu(menu_.get());

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      console.Print("no notification area on this desktop: running without a tray icon\n");
    }
    icon_->show();
    icon_->showMessage(title_, Text(settings.start_balloon), QSystemTrayIcon::Information, kBalloonMs);
  }

  void ShowState(const std::string& tool_tip, const std::string& balloon) override {
    const QString tip = Text(tool_tip);
    const QString message = Text(balloon);
    // Qt's objects belong to the main thread: the change is queued there.
    QMetaObject::invokeMethod(
        icon_.get(),
        [this, tip, message] {
          click_ = tip;
          icon_->setToolTip(tip);
          if (!message.isEmpty()) icon_->showMessage(title_, message, QSystemTrayIcon::Information, kBalloonMs);
        },
        Qt::QueuedConnection);
  }

 private:
  QString title_;
  QString click_;  // main thread only
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

// The write end of the pipe that turns SIGINT, SIGTERM and SIGHUP into an event of
// the loop; Qt itself does not handle them.
std::atomic<int> signal_pipe{-1};

void OnEndSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(signal_pipe.load(), &byte, 1);
  errno = saved;
}

}  // namespace

}  // namespace mervox::platform

using mervox::Console;
using mervox::platform::Tray;
using mervox::platform::TraySettings;
namespace qt = mervox::platform::qt;

extern "C" __attribute__((visibility("default"))) Tray* MervoxShowQtTray(const TraySettings& settings,
                                                                          Console& console,
                                                                          qt::DisplayKind display) {
  using namespace mervox::platform;
  const char* platform = nullptr;
  switch (display) {
    case qt::DisplayKind::kX11: platform = "xcb"; break;
    case qt::DisplayKind::kWayland: platform = HaveWaylandPlugin() ? "wayland" : nullptr; break;
    case qt::DisplayKind::kNone: break;
  }
  if (!platform) {
    console.Print("no graphical session: running without a tray icon\n");
    return nullptr;
  }
  auto tray = std::make_unique<QtTray>(platform);
  tray->Build(settings, console);
  return tray.release();
}

extern "C" __attribute__((visibility("default"))) bool MervoxRunQtLoop() {
  using namespace mervox::platform;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  signal_pipe = ends[1];
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction old_int {}, old_term {}, old_hup {};
  ::sigaction(SIGINT, &action, &old_int);
  ::sigaction(SIGTERM, &action, &old_term);
  ::sigaction(SIGHUP, &action, &old_hup);  // the session's end

  QSocketNotifier notifier(ends[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char drained[16];
    while (::read(ends[0], drained, sizeof drained) > 0) {
    }
    QCoreApplication::exit(0);
  });

  // The other threads keep the signals blocked, so this thread takes them
  // (one that came before the loop arrives now).
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  QCoreApplication::exec();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
  signal_pipe = -1;
  ::close(ends[0]);
  ::close(ends[1]);
  return true;
}
