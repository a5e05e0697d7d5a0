// Screens from Qt's Wayland platform, and the flip between the program's coordinates and the
// compositor's.
#include "platform/wayland/WaylandScreens.h"

#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <optional>

#include "platform/MainThread.h"
#include "platform/x11/Coordinates.h"

namespace platform::wayland {

namespace {

// The flip is the same as X11's: about the primary screen's bottom edge.
x11::Coordinates coordinates() {
    // Read afresh on every call, so the flip follows a primary screen that changes or is resized.
    // With no screen at all, a default Coordinates stands in.
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? x11::Coordinates::forPrimary(primary->geometry()) : x11::Coordinates{};
}

// A display id that stays the same while the output does: from its name (the connector).
std::uint32_t displayIdOf(const QScreen* s) {
    // Clearing the top bit keeps the id within 31 bits, and a hash of 0 becomes 1, so no display
    // has id 0.
    const std::uint32_t id = qHash(s->name()) & 0x7fffffffu;
    return id ? id : 1;
}

}  // namespace

// Needs the QGuiApplication to exist already, since its screens are listed and its signals
// connected here.
WaylandScreens::WaylandScreens() {
    auto* app = qGuiApp;
    auto watch = [this](QScreen* s) {
        QObject::connect(s, &QScreen::geometryChanged, qGuiApp, [this] { changed(); });
        QObject::connect(s, &QScreen::physicalDotsPerInchChanged, qGuiApp, [this] { changed(); });
    };
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    // The lambda holds its own copy of watch, as the constructor's local is gone by the time a
    // screen is added.
    QObject::connect(app, &QGuiApplication::screenAdded, app, [this, watch](QScreen* s) {
        watch(s);
        changed();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, app, [this] { changed(); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, app, [this] { changed(); });
}

void WaylandScreens::changed() {
    // Iterating over a copy lets an observer call observe() while it runs; the newcomer is first
    // called at the next change.
    const auto observers = observers_;
    for (const auto& o : observers) o();
}

std::vector<Screen> WaylandScreens::screens() const {
    std::vector<Screen> out;
    const x11::Coordinates c = coordinates();
    const QScreen* primary = QGuiApplication::primaryScreen();
    auto add = [&](const QScreen* s) {
        out.push_back(Screen{c.fromX11(s->geometry()), s->devicePixelRatio(), displayIdOf(s)});
    };
    // The primary screen comes first and is skipped in the loop; if there is none, the loop adds
    // every screen.
    if (primary) add(primary);
    for (const QScreen* s : QGuiApplication::screens()) {
        if (s != primary) add(s);
    }
    return out;
}

QPointF WaylandScreens::toCompositor(Point p) const { return coordinates().toX11(p); }
QRectF WaylandScreens::toCompositor(const Rect& r) const { return coordinates().toX11(r); }
Point WaylandScreens::fromCompositor(QPointF p) const { return coordinates().fromX11(p); }

std::optional<QRectF> WaylandScreens::displayRect(std::uint32_t displayId) const {
    for (const QScreen* s : QGuiApplication::screens()) {
        // Ids are hashed again from the current names, so an unplugged output's id yields nullopt
        // unless another name hashes alike. The rectangle stays in the compositor's coordinates,
        // unflipped.
        if (displayIdOf(s) == displayId) return QRectF(s->geometry());
    }
    return std::nullopt;
}

}  // namespace platform::wayland
