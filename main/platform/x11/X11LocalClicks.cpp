// Presses on our own windows, taken from Qt's event stream by an application event filter.
#include "platform/x11/X11LocalClicks.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWindow>
#include <cmath>

namespace platform::x11 {

LocalClicks::LocalClicks(const PanelSet& panels, double interval, int distance,
                         std::function<void(EventType, xcb_timestamp_t)> ownPress)
    : panels_(panels), ownPress_(std::move(ownPress)), counter_(interval, distance) {
    QCoreApplication::instance()->installEventFilter(this);
}

LocalClicks::~LocalClicks() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

MonitorToken LocalClicks::add(std::uint32_t mask, std::function<bool(const ClickEvent&)> handler) {
    monitors_.push_back({mask, std::move(handler)});
    return MonitorToken{nextId_++};
}

bool LocalClicks::deliver(EventType type, int clickCount, Panel* window) {
    const std::uint32_t bit = 1u << int(type);
    ClickEvent click{type, clickCount, window};
    // Monitors added by a handler see the next press.
    const auto monitors = monitors_;
    for (const Monitor& m : monitors) {
        if (!(m.mask & bit)) continue;
        assertMainThread();
        if (!m.handler(click)) return false;
    }
    return true;
}

void LocalClicks::catcherPress(X11Panel& panel, int button, double time, int x, int y) {
    // X buttons after the pointer mapping: 1 is left, 3 is right.
    if (button != 1 && button != 3) return;
    const EventType type = button == 1 ? EventType::leftMouseDown : EventType::rightMouseDown;
    // The catcher hands the server time on in seconds; it was whole milliseconds.
    if (ownPress_) ownPress_(type, xcb_timestamp_t(std::llround(time * 1000.0)));
    const int count = counter_.press(button, time, x, y);
    deliver(type, count, &panel);
}

bool LocalClicks::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
    // A press reaches the QWindow first, then (for widgets) the widget inside it: take it once,
    // at the window.
    if (!watched->isWindowType()) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) return false;
    // Qt follows the second press of a double click with a double-click event of its own; the
    // press has been counted already.
    if (type == QEvent::MouseButtonDblClick) return swallowedLast_;

    const int button = mouse->button() == Qt::LeftButton ? 1 : 3;
    const EventType pressType = button == 1 ? EventType::leftMouseDown : EventType::rightMouseDown;
    // Qt's mouse events carry the X server's time, the same as the raw press's.
    if (ownPress_) ownPress_(pressType, xcb_timestamp_t(mouse->timestamp()));
    const QPointF p = mouse->globalPosition();
    const int count = counter_.press(button, double(mouse->timestamp()) / 1000.0, int(p.x()), int(p.y()));
    const bool goesOn = deliver(pressType, count, panels_.findWindow(watched));
    swallowedLast_ = !goesOn;
    return !goesOn;
}

}  // namespace platform::x11
