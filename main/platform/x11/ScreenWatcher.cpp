// Screens from Qt, converted to the program's coordinates, and the coalesced change notification.
#include "platform/x11/ScreenWatcher.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform::x11 {

// Turns Qt's screens into the program's list and tells observers when that list changes. Signals
// from the application and from single screens end in schedule, which queues one deliver on the
// event loop. There the list is read afresh, compared with the last one, and the observers run if
// the two differ. The pending flag, the list and the observers have no lock, so they belong to one
// thread.
std::uint32_t displayIdFor(XcbConnection& connection, const QScreen* screen) {
    if (!screen) return 0;
    const QByteArray name = screen->name().toLatin1();
    if (name.isEmpty()) return 0;
    return connection.atom(name.constData());
}

QScreen* screenForDisplayId(XcbConnection& connection, std::uint32_t displayId) {
    // A screen without a name has id 0 too, so without this check 0 would find such a screen.
    if (displayId == 0) return nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
        if (displayIdFor(connection, s) == displayId) return s;
    }
    return nullptr;
}

Coordinates currentCoordinates() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? Coordinates::forPrimary(primary->geometry()) : Coordinates{};
}

std::vector<Screen> currentScreens(XcbConnection& connection) {
    std::vector<Screen> out;
    const Coordinates coords = currentCoordinates();
    const QScreen* primary = QGuiApplication::primaryScreen();
    auto add = [&](const QScreen* s) {
        out.push_back(Screen{coords.fromX11(s->geometry()), s->devicePixelRatio(), displayIdFor(connection, s)});
    };
    if (primary) add(primary);
    for (const QScreen* s : QGuiApplication::screens()) {
        // With A, B, C from Qt and B primary, the result is B, A, C.
        if (s != primary) add(s);
    }
    return out;
}

ScreenWatcher::ScreenWatcher(XcbConnection& connection) : connection_(connection) {
    auto* app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
        watchScreen(s);
        schedule();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this](QScreen*) { schedule(); });
    connect(app, &QGuiApplication::primaryScreenChanged, this, [this](QScreen*) { schedule(); });
    // Screens already present send no screenAdded, so their own signals are connected here.
    for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
}

void ScreenWatcher::watchScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this](const QRect&) { schedule(); });
    // The pixel ratio follows the dots per inch on X11; Qt has no signal of its own for it.
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this](qreal) { schedule(); });
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, [this](qreal) { schedule(); });
}

void ScreenWatcher::observe(std::function<void()> observer) {
    // Only the first observer sets the baseline: reading it again for a later one could swallow a
    // change whose deliver is still queued.
    if (observers_.empty()) last_ = currentScreens(connection_);
    observers_.push_back(std::move(observer));
}

void ScreenWatcher::schedule() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { deliver(); }, Qt::QueuedConnection);
}

void ScreenWatcher::deliver() {
    // Cleared before the observers run, so a signal that one of them causes queues another round.
    pending_ = false;
    std::vector<Screen> now = currentScreens(connection_);
    if (now == last_) return;
    last_ = std::move(now);
    // An observer may add another one; run those that were there when the change came.
    const auto observers = observers_;
    for (const auto& observer : observers) observer();
}

}  // namespace platform::x11
