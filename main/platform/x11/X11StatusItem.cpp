// The tray icon: image, tooltip, context menu, left-click action, the icon's place on screen, and
// the word to the user when there is no tray or the session is not an X11 one.
#include "platform/x11/X11StatusItem.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/qt/SymbolArt.h"
#include "platform/x11/ScreenWatcher.h"
#include "platform/x11/Xcb.h"

namespace platform::x11 {

namespace {

// How long after start a tray host may take to appear before the user is told there is none.
constexpr int trayWaitMs = 3000;
// After a tray host announced itself: how often and how long to look whether it holds the icon.
constexpr int trayArrivalStepMs = 200;
constexpr int trayArrivalChecks = 50;

bool sameShape(const std::vector<MenuItem>& a, const std::vector<MenuItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].title != b[i].title || a[i].keyHint != b[i].keyHint) return false;
    }
    return true;
}

// Whether `w` is the widget of a tray icon of Qt's on an XEmbed tray.
bool isTrayIconWidget(const QWidget* w) { return std::strcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0; }

// Whether `window` is the X window of a tray icon of Qt's (an XEmbed icon's widget) now.
bool isTrayIconWindow(std::uint32_t window) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->internalWinId() == window && isTrayIconWidget(w)) return true;
    return false;
}

// The X window of the tray icon of Qt's (an XEmbed icon's widget) on screen; XCB_NONE if none.
xcb_window_t trayIconWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && isTrayIconWidget(w)) return static_cast<xcb_window_t>(w->internalWinId());
    return XCB_NONE;
}

// The frame of the window of the tray that holds `icon` (the child of the root above it: the
// host's bar), in X pixels; empty when it cannot be read.
QRect barOf(xcb_connection_t* c, xcb_window_t icon) {
    xcb_window_t w = icon;
    for (int depth = 0; depth < 32; ++depth) {
        auto tree = awaitReply(c, xcb_query_tree(c, w), xcb_query_tree_reply);
        if (!tree) return {};
        if (tree->parent == tree->root || tree->parent == XCB_NONE) break;
        w = tree->parent;
    }
    auto g = awaitReply(c, xcb_get_geometry(c, w), xcb_get_geometry_reply);
    if (!g) return {};
    return QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
}

// Whether Qt shows its icons as StatusNotifierItems over D-Bus rather than in an XEmbed tray,
// where each has a widget of its own.
bool iconsOverDBus() {
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (isTrayIconWidget(w)) return false;
    return true;
}

// Whether an XEmbed tray owns its selection on the display's screen: the X server answers.
bool xembedTrayRuns() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11) return false;
    xcb_connection_t* c = x11->connection();
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
    std::free(host);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const xcb_atom_t selection = internAtom(c, name.c_str());
    if (selection == XCB_ATOM_NONE) return false;
    auto owner = awaitReply(c, xcb_get_selection_owner(c, selection), xcb_get_selection_owner_reply);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace

// Where the menu of an XEmbed icon opens: off the bar that holds the icon, on the side of it
// that faces the screen's middle (below a bar along the top, above one along the bottom, beside a
// side bar), beside the icon, inside the work area. Qt would open it at the pointer, over the bar.
class X11StatusButton::MenuPlacement : public QObject {
public:
    explicit MenuPlacement(X11StatusButton& button) : button_(button) { button_.menu_->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Sent before the menu's window is mapped: it maps where it is moved to here.
        if (watched == button_.menu_.get() && event->type() == QEvent::Show) place();
        return false;
    }

private:
    void place() {
        QMenu& menu = *button_.menu_;
        const QRect icon = button_.icon_->geometry();
        if (icon.isEmpty()) return;  // a D-Bus host draws the menu itself
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        const xcb_window_t window = trayIconWindow();
        if (!x11 || window == XCB_NONE) return;
        QScreen* screen = QGuiApplication::screenAt(icon.center());
        if (!screen) return;
        // X pixels to Qt's: each screen keeps its X origin and divides only its size.
        const QRect native = barOf(x11->connection(), window);
        if (native.isEmpty()) return;
        const QPoint origin = screen->geometry().topLeft();
        const double ratio = screen->devicePixelRatio();
        auto logical = [&](QPoint p) { return origin + (QPointF(p - origin) / ratio).toPoint(); };
        const QRect bar = QRect(logical(native.topLeft()),
                                logical(native.topLeft() + QPoint(native.width(), native.height())) - QPoint(1, 1)) |
                          icon;
        const QSize size = menu.size().isEmpty() ? menu.sizeHint() : menu.size();
        const QPoint middle = screen->geometry().center();
        QPoint at;
        if (bar.width() >= bar.height()) {
            at.setX(icon.left());
            at.setY(bar.center().y() < middle.y() ? bar.bottom() + 1 : bar.top() - size.height());
        } else {
            at.setY(icon.top());
            at.setX(bar.center().x() < middle.x() ? bar.right() + 1 : bar.left() - size.width());
        }
        // Inside the screen's work area, sliding along the bar only.
        const QRect work = screen->availableGeometry();
        if (bar.width() >= bar.height())
            at.setX(std::clamp(at.x(), work.left(), std::max(work.left(), work.right() + 1 - size.width())));
        else
            at.setY(std::clamp(at.y(), work.top(), std::max(work.top(), work.bottom() + 1 - size.height())));
        menu.move(at);
    }

    X11StatusButton& button_;
};

// Sees Qt's X events before Qt does: an XEmbed icon's window that another client destroyed gives
// a DestroyNotify while Qt still holds the window, and the icon is then shown anew; a tray host
// that starts announces itself (a MANAGER message on the root, or the D-Bus watcher's name).
class X11StatusButton::TrayWatch : public QAbstractNativeEventFilter {
public:
    explicit TrayWatch(X11StatusButton& button)
        : button_(button),
          watcher_(QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus(),
                   QDBusServiceWatcher::WatchForRegistration) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, button_.icon_.get(),
                         [this] { button_.trayStarted(); });
    }
    ~TrayWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (m->type == manager()) QTimer::singleShot(0, button_.icon_.get(), [this] { button_.trayStarted(); });
            return false;
        }
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (destroyed->window != destroyed->event || !isTrayIconWindow(destroyed->window)) return false;
        // Once Qt has handled the event: a new icon gets a new window.
        QTimer::singleShot(0, button_.icon_.get(), [this] {
            if (!button_.icon_->isVisible()) return;
            button_.icon_->hide();
            button_.icon_->show();
        });
        return false;
    }

private:
    // The MANAGER atom, on Qt's connection.
    xcb_atom_t manager() {
        if (manager_ != XCB_ATOM_NONE) return manager_;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11) return XCB_ATOM_NONE;
        xcb_connection_t* c = x11->connection();
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 7, "MANAGER"), nullptr));
        return manager_ = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    X11StatusButton& button_;
    QDBusServiceWatcher watcher_;
    xcb_atom_t manager_ = XCB_ATOM_NONE;
};

std::string waylandWarning() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((session && std::strcmp(session, "wayland") == 0) || (wayland && *wayland)) {
        return "Spotlumen needs an X11 session: in this Wayland session it sees only the X11 windows.";
    }
    return {};
}

void UserNotices::say(const std::string& line) {
    for (const std::string& said : said_)
        if (said == line) return;
    said_.push_back(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    show(line);
}

void UserNotices::show(const std::string& line) {
    constexpr std::string_view prefix = "Spotlumen: ";
    waiting_.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    showWaiting();
}

void UserNotices::attach(X11StatusButton* button) {
    button_ = button;
    showWaiting();
}

void UserNotices::showWaiting() {
    if (waiting_.empty() || !button_) return;
    button_->askTray([this](bool held) {
        // What waited may have gone in a notification already, at an earlier answer.
        if (!held || waiting_.empty() || !button_) return;
        // A tray shows one notification at a time: what waited goes in one.
        std::string text;
        for (const std::string& line : std::exchange(waiting_, {})) text += (text.empty() ? "" : "\n") + line;
        shown_.push_back(text);
        button_->notify(text);
    });
}

X11StatusButton::X11StatusButton(std::string notice, UserNotices* notices)
    : menu_(std::make_unique<QMenu>()),
      icon_(std::make_unique<QSystemTrayIcon>()),
      notice_(std::move(notice)),
      notices_(notices) {
    icon_->setContextMenu(menu_.get());
    QObject::connect(
        icon_.get(), &QSystemTrayIcon::activated, icon_.get(), [this](QSystemTrayIcon::ActivationReason reason) {
            // A left click; a double click also sends a Trigger first, so it counts
            // once, and the other buttons do nothing.
            if (reason != QSystemTrayIcon::Trigger) return;
            // A host that reports no geometry sends the click's point instead, which
            // Qt does not pass on: the pointer is there now.
            if (icon_->geometry().isEmpty()) {
                clickPoint_ = pointer_ ? Rect{pointer_(), Size{0, 0}}
                                       : currentCoordinates().fromX11(QRectF(QCursor::pos(), QSizeF(0, 0)));
            }
            if (action_) {
                auto action = action_;
                action();
            }
        });
    QTimer::singleShot(trayWaitMs, icon_.get(), [this] { checkTray(); });
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        trayWatch_ = std::make_unique<TrayWatch>(*this);
        menuPlacement_ = std::make_unique<MenuPlacement>(*this);
    }
}

X11StatusButton::~X11StatusButton() {
    if (notices_) notices_->attach(nullptr);
}

void X11StatusButton::askTray(std::function<void(bool)> answer) {
    // Qt's own test of a tray waits on the tray's host, on every call, up to 25 seconds: a host
    // that is busy calling the program (as those that read the menu at each opening are) or hung
    // would stall the program. The question goes without waiting for its answer instead.
    if (!icon_->isVisible()) {
        answer(false);
        return;
    }
    if (xembedTrayRuns()) {
        answer(true);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!iconsOverDBus() || !bus.isConnected()) {
        answer(false);
        return;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    ask.setAutoStartService(false);  // a watcher that does not run is no tray, and none is started
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(ask), icon_.get());
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, icon_.get(),
                     [answer = std::move(answer)](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *call;
                         answer(!reply.isError() && reply.value().variant().toBool());
                     });
}

void X11StatusButton::notify(const std::string& text) {
    icon_->showMessage(QStringLiteral("Spotlumen"), QString::fromStdString(text), QSystemTrayIcon::Warning, 15000);
}

void X11StatusButton::checkTray() {
    askTray([this](bool held) {
        if (!held) {
            std::fputs(
                "Spotlumen: no system tray is running, so its icon cannot show; start Spotlumen again to open its "
                "control panel.\n",
                stderr);
            std::fflush(stderr);
            trayMissingSaid_ = true;
            return;
        }
        if (notices_) {
            if (!notice_.empty()) notices_->show(notice_);
            notices_->attach(this);
        } else if (!notice_.empty()) {
            notify(notice_);
        }
    });
}

void X11StatusButton::trayStarted() {
    // Only after the line that said there was none; the host takes the icon in a moment later.
    if (!trayMissingSaid_ || trayWaits_ > 0) return;
    trayWaits_ = trayArrivalChecks;
    lookForTray();
}

void X11StatusButton::lookForTray() {
    askTray([this](bool held) {
        if (!trayMissingSaid_) return;  // said at an earlier answer
        if (held) {
            trayWaits_ = 0;
            trayMissingSaid_ = false;
            std::fputs("Spotlumen: a system tray is running now, and Spotlumen's icon shows there.\n", stderr);
            std::fflush(stderr);
            if (notices_) {
                if (!notice_.empty()) notices_->show(notice_);
                notices_->attach(this);
            } else if (!notice_.empty()) {
                notify(notice_);
            }
            return;
        }
        if (--trayWaits_ > 0) QTimer::singleShot(trayArrivalStepMs, icon_.get(), [this] { lookForTray(); });
    });
}

void X11StatusButton::setAction(std::function<void()> action) { action_ = std::move(action); }

void X11StatusButton::setImage(std::optional<SymbolImage> image) {
    const bool sameName = image && image_ && image->name() == image_->name();
    const bool sameText = image && image_ && image->accessibilityDescription() == image_->accessibilityDescription();
    image_ = std::move(image);
    if (!image_) {
        icon_->hide();
        icon_->setIcon(QIcon());
        icon_->setToolTip(QString());
        return;
    }
    // Every state change sets the image again: an unchanged one tells the tray nothing, and a
    // changed one reuses the icon made for that symbol, since each new QIcon handed to the tray
    // icon stays alive in Qt's caches.
    if (!sameName) icon_->setIcon(iconFor(image_->name()));
    // The tooltip is what the tray hosts read out as the icon's accessible text.
    if (!sameText) icon_->setToolTip(QString::fromStdString(image_->accessibilityDescription()));
    if (!icon_->isVisible()) icon_->show();
}

const QIcon& X11StatusButton::iconFor(const std::string& name) {
    auto it = icons_.find(name);
    if (it == icons_.end()) it = icons_.emplace(name, platform::qt::symbolIcon(name)).first;
    return it->second;
}

std::optional<Rect> X11StatusButton::screenFrame() const {
    const QRect g = icon_->geometry();
    if (g.isEmpty()) return clickPoint_;
    return currentCoordinates().fromX11(g);
}

void X11StatusButton::setMenu(std::vector<MenuItem> items) {
    const bool rebuild = !sameShape(items, items_);
    items_ = std::move(items);
    if (rebuild) {
        rebuildMenu();
        return;
    }
    // setChecked with the value held changes nothing and tells no host.
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].kind == MenuItem::Kind::toggle) actions_[i]->setChecked(items_[i].checked);
    }
}

void X11StatusButton::rebuildMenu() {
    // Deleted later: the menu may be replaced from inside one of its own entries' actions.
    for (QAction* old : menu_->actions()) {
        menu_->removeAction(old);
        old->deleteLater();
    }
    actions_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const MenuItem& item = items_[i];
        if (item.kind == MenuItem::Kind::separator) {
            actions_.push_back(menu_->addSeparator());
            continue;
        }
        QAction* action = menu_->addAction(QString::fromStdString(item.title));
        if (!item.keyHint.empty()) {
            // Shown beside the title; the global hot key does the work, so the action's own
            // shortcut is live only inside the open menu.
            action->setShortcut(QKeySequence(QString::fromStdString(item.keyHint)));
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        if (item.kind == MenuItem::Kind::toggle) {
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
        QObject::connect(action, &QAction::triggered, menu_.get(), [this, i] { runMenuItem(i); });
        actions_.push_back(action);
    }
}

void X11StatusButton::runMenuItem(std::size_t index) {
    if (index >= items_.size()) return;
    auto action = items_[index].action;
    if (action) action();  // may give a new menu
    // A click toggles a checkable entry by itself: it shows what the program holds instead.
    if (index < items_.size() && items_[index].kind == MenuItem::Kind::toggle && index < actions_.size()) {
        actions_[index]->setChecked(items_[index].checked);
    }
}

}  // namespace platform::x11
