// The input router: XInput 2 raw presses and motion on the program's own connection, Qt's presses
// on our windows through an application event filter, catcher presses handed in by the panels;
// one button mapping, one click counter, one decision of whose press it is.
#include "platform/x11/InputRouter.h"

#include <xcb/xinput.h>

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QScreen>
#include <QStyleHints>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/x11/FramePacing.h"
#include "platform/x11/PointerFollower.h"
#include "platform/x11/ScreenWatcher.h"
#include "platform/x11/X11Panel.h"
#include "platform/x11/X11Shape.h"

namespace platform::x11 {

namespace {

// Root pixels to the program's coordinates. Qt keeps each screen's origin and divides only its
// size by the screen's pixel ratio, so a point is scaled about the origin of the screen it is on.
Point fromRootPixels(int x, int y) {
    QPointF logical(x, y);
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        const double r = s->devicePixelRatio();
        const QRectF native(g.x(), g.y(), g.width() * r, g.height() * r);
        if (!native.contains(QPointF(x, y))) continue;
        logical = QPointF(g.x() + (x - g.x()) / r, g.y() + (y - g.y()) / r);
        break;
    }
    return currentCoordinates().fromX11(logical);
}

}  // namespace

InputRouter::InputRouter(XcbConnection& connection, const PanelSet& panels)
    : conn_(connection),
      panels_(&panels),
      counter_(QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0,
               QGuiApplication::styleHints()->mouseDoubleClickDistance()) {
    setUp();
}

InputRouter::InputRouter(XcbConnection& connection, std::function<bool(xcb_window_t)> isOwnInputWindow,
                         double doubleClickInterval, int doubleClickDistance)
    : conn_(connection),
      ownPredicate_(std::move(isOwnInputWindow)),
      counter_(doubleClickInterval, doubleClickDistance) {
    setUp();
}

InputRouter::~InputRouter() {
    conn_.removeEventFilter(filter_);
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void InputRouter::setUp() {
    if (auto ext = conn_.extension(&xcb_input_id)) {
        xiOpcode_ = ext->majorOpcode;
        // Announcing 2.2 matters: from 2.1 on, raw events reach us whatever grabs other programs
        // hold.
        auto version =
            awaitReply(conn_.get(), xcb_input_xi_query_version(conn_.get(), 2, 2), xcb_input_xi_query_version_reply);
        if (version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2))) {
            struct {
                xcb_input_event_mask_t head;
                std::uint32_t bits;
            } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
            Error error(checkRequest(conn_.get(),
                                     xcb_input_xi_select_events_checked(conn_.get(), conn_.root(), 1, &mask.head)));
            available_ = !error;
        }
    }
    loadButtonMap();
    filter_ = conn_.addEventFilter([this](const xcb_generic_event_t& e) { return onEvent(e); });

    motionTimer_.setSingleShot(true);
    motionTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&motionTimer_, &QTimer::timeout, this, [this] { motionFrame(); });

    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    // Windows made before the router; later ones are watched as Qt creates them.
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle()) watchCrossings(xcb_window_t(window->winId()));
    }
}

void InputRouter::selectRawEvents() {
    if (!available_) return;
    const bool motion = !motionObservers_.empty();
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, std::uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS)};
    if (motion && !follower_) mask.bits |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
    if (follower_) follower_->setMotionWanted(motion);
    // One selection holds both: selecting again replaces what the root had for these devices.
    xcb_input_xi_select_events(conn_.get(), conn_.root(), 1, &mask.head);
    conn_.flush();
    motionSelected_ = motion;
}

void InputRouter::loadButtonMap() {
    buttonMap_.clear();
    auto reply = awaitReply(conn_.get(), xcb_get_pointer_mapping(conn_.get()), xcb_get_pointer_mapping_reply);
    if (!reply) return;
    const std::uint8_t* map = xcb_get_pointer_mapping_map(reply.get());
    buttonMap_.assign(map, map + xcb_get_pointer_mapping_map_length(reply.get()));
}

int InputRouter::logicalButton(std::uint32_t physical) const {
    if (physical >= 1 && physical <= buttonMap_.size()) return buttonMap_[physical - 1];
    return static_cast<int>(physical);
}

// ---- Monitors ------------------------------------------------------------------------------

std::optional<MonitorToken> InputRouter::addGlobalMonitor(std::uint32_t mask,
                                                          std::function<void(const ClickEvent&)> handler) {
    if (!available_ || !handler) return std::nullopt;
    return monitors_.addGlobal(mask, std::move(handler));
}

MonitorToken InputRouter::addLocalMonitor(std::uint32_t mask, std::function<bool(const ClickEvent&)> handler) {
    return monitors_.addLocal(mask, std::move(handler));
}

bool InputRouter::deliverLocal(EventType type, int count, Panel* window, Point location) {
    assertMainThread();
    return monitors_.deliverLocal({type, count, window, location});
}

// ---- Counting ------------------------------------------------------------------------------

double InputRouter::secondsAt(xcb_timestamp_t timestamp) {
    // Signed: the doors are read in any order, so a press may be a little older than the last.
    if (haveTime_) seconds_ += static_cast<std::int32_t>(timestamp - lastTimestamp_) / 1000.0;
    haveTime_ = true;
    lastTimestamp_ = timestamp;
    return seconds_;
}

InputRouter::Seen& InputRouter::see(Door door, Stamp stamp, int button, int x, int y) {
    // The oldest press of this button, within a few milliseconds, that has come through the other
    // door only is this one: the server may stamp the raw press and our window's a millisecond
    // apart.
    std::optional<Seen>* match = nullptr;
    std::uint64_t matchAt = 0;
    for (std::size_t i = 0; i < seen_.size(); ++i) {
        std::optional<Seen>& s = seen_[i];
        if (!s || s->stamp.type != stamp.type || (door == Door::raw ? s->raw : s->window)) continue;
        if (std::abs(static_cast<std::int32_t>(s->stamp.time - stamp.time)) > pairingMs) continue;
        if (!match || seenAt_[i] < matchAt) {
            match = &s;
            matchAt = seenAt_[i];
        }
    }
    if (!match) {
        const int count = counter_.press(button, secondsAt(stamp.time), x, y);
        seenAt_[nextSeen_] = ++seenOrder_;
        match = &seen_[nextSeen_];
        nextSeen_ = (nextSeen_ + 1) % seen_.size();
        *match = Seen{stamp, count, false};
    }
    ((door == Door::raw) ? (*match)->raw : (*match)->window) = true;
    return **match;
}

// ---- Whose press ---------------------------------------------------------------------------

bool InputRouter::isOwnInputWindow(xcb_window_t w) const {
    if (w == XCB_WINDOW_NONE) return false;
    if (ownPredicate_) return ownPredicate_(w);
    if (X11Panel* p = panels_ ? panels_->findX(w) : nullptr) return p->takesInput();
    // All windows, not only the top-level ones: the tray icon's is embedded in the tray.
    for (QWindow* window : QGuiApplication::allWindows()) {
        // handle() first: winId() would create a native window for one that has none.
        if (!window->handle() || !window->isVisible() || (panels_ && panels_->findWindow(window))) continue;
        if (window->flags().testFlag(Qt::WindowTransparentForInput)) continue;
        if (xcb_window_t(window->winId()) == w) return true;
    }
    return false;
}

// Whether the pointer is over one of the program's input-taking windows: the window under it at
// each level from the root's child down, so that a window manager's frame around a window of ours,
// or another program's tray around our icon, is looked through.
bool InputRouter::overOwnWindow(xcb_window_t child) const {
    for (int depth = 0; child != XCB_WINDOW_NONE && depth < 8; ++depth) {
        if (isOwnInputWindow(child)) return true;
        auto below = awaitReply(conn_.get(), xcb_query_pointer(conn_.get(), child), xcb_query_pointer_reply);
        if (!below) return false;  // the window went away meanwhile
        child = below->child;
    }
    return false;
}

bool InputRouter::insideOwnWindow() const {
    return std::any_of(inside_.begin(), inside_.end(), [this](xcb_window_t w) { return isOwnInputWindow(w); });
}

void InputRouter::watchCrossings(xcb_window_t window) {
    if (window == XCB_WINDOW_NONE || !crossingWatched_.insert(window).second) return;
    // Qt made the window on its own connection: once a round trip there is over, the server has
    // made it, and ours may select on it.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        roundTrip(x11->connection());
    }
    xcb_connection_t* c = conn_.get();
    // Added to what this connection already selects on the window, if anything.
    auto attrs = awaitReply(c, xcb_get_window_attributes(c, window), xcb_get_window_attributes_reply);
    const std::uint32_t mask =
        (attrs ? attrs->your_event_mask : 0) | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    // The pointer may be inside already; from now on crossings tell.
    if (auto p = awaitReply(c, xcb_query_pointer(c, conn_.root()), xcb_query_pointer_reply)) {
        xcb_window_t w = p->child;
        for (int depth = 0; w != XCB_WINDOW_NONE && depth < 8; ++depth) {
            if (w == window) {
                inside_.insert(window);
                break;
            }
            auto below = awaitReply(c, xcb_query_pointer(c, w), xcb_query_pointer_reply);
            w = below ? below->child : xcb_window_t(XCB_WINDOW_NONE);
        }
    }
    conn_.flush();
}

// ---- Events --------------------------------------------------------------------------------

bool InputRouter::onEvent(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        if (reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request == XCB_MAPPING_POINTER) loadButtonMap();
        return false;  // others may want it too
    }
    if (type == XCB_ENTER_NOTIFY || type == XCB_LEAVE_NOTIFY) {
        // Enter and leave share their layout.
        const auto& crossing = reinterpret_cast<const xcb_enter_notify_event_t&>(event);
        if (!crossingWatched_.count(crossing.event)) return false;
        // Into or out of a window inside ours keeps the pointer in ours.
        if (type == XCB_ENTER_NOTIFY) {
            inside_.insert(crossing.event);
        } else if (crossing.detail != XCB_NOTIFY_DETAIL_INFERIOR) {
            inside_.erase(crossing.event);
        }
        return true;
    }
    if (!available_ || type != XCB_GE_GENERIC) return false;
    const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    if (generic.extension != xiOpcode_) return false;
    switch (generic.event_type) {
        case XCB_INPUT_RAW_BUTTON_PRESS:
            onRawPress(reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event));
            return true;
        case XCB_INPUT_RAW_MOTION:
            onRawMotion();
            return true;
        default:
            return false;
    }
}

void InputRouter::onRawPress(const xcb_input_raw_button_press_event_t& press) {
    // Only the primary and secondary buttons are clicks; the middle button, the wheel and the side
    // buttons are not.
    const int button = logicalButton(press.detail);
    if (button != 1 && button != 3) return;
    const EventType type = button == 1 ? EventType::leftMouseDown : EventType::rightMouseDown;
    if (!monitors_.wantsGlobal(type)) return;
    // Raw events carry no position: the pointer is read at once, a moment after the press.
    auto pointer = awaitReply(conn_.get(), xcb_query_pointer(conn_.get(), conn_.root()), xcb_query_pointer_reply);
    if (!pointer) return;
    Seen& seen = see(Door::raw, {type, press.time}, button, pointer->root_x, pointer->root_y);
    // Ours when one of our windows got it already, when the crossings seen before this press put
    // the pointer in one of ours, or when it is over one of ours now (a catcher, a frame's child).
    if (seen.own || insideOwnWindow() || overOwnWindow(pointer->child)) {
        seen.own = true;
        return;
    }
    monitors_.deliverGlobal({type, seen.count, nullptr, fromRootPixels(pointer->root_x, pointer->root_y)});
    // What the press started (the ripple) is shown in the same turn of the event loop.
    if (panels_) panels_->paintDue();
}

void InputRouter::catcherPress(X11Panel& panel, int button, double time, int x, int y) {
    // X buttons after the pointer mapping: 1 is left, 3 is right.
    if (button != 1 && button != 3) return;
    const EventType type = button == 1 ? EventType::leftMouseDown : EventType::rightMouseDown;
    // The catcher hands the server time on in seconds; it was whole milliseconds.
    Seen& seen = see(Door::window, {type, xcb_timestamp_t(std::llround(time * 1000.0))}, button, x, y);
    seen.own = true;
    deliverLocal(type, seen.count, &panel, fromRootPixels(x, y));
}

bool InputRouter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (!watched->isWindowType()) return false;
    auto* window = static_cast<QWindow*>(watched);
    if (type == QEvent::PlatformSurface) {
        const auto surface = static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType();
        const auto id = xcb_window_t(window->winId());
        if (surface == QPlatformSurfaceEvent::SurfaceCreated) {
            watchCrossings(id);
        } else {
            crossingWatched_.erase(id);
            inside_.erase(id);
        }
        return false;
    }
    // Qt may give a window a new X window when it is first shown: watch the one that shows.
    if (type == QEvent::Expose || type == QEvent::Show) {
        if (window->handle()) watchCrossings(xcb_window_t(window->winId()));
        return false;
    }
    // An unmapped window may never hear that the pointer left it.
    if (type == QEvent::Hide) {
        if (window->handle()) inside_.erase(xcb_window_t(window->winId()));
        return false;
    }
    // A press reaches the QWindow first, then (for widgets) the widget inside it: it is taken
    // once, at the window.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) return false;
    // Qt follows the second press of a double click with a double-click event of its own; the
    // press has been counted already.
    if (type == QEvent::MouseButtonDblClick) return swallowedLast_;

    const int button = mouse->button() == Qt::LeftButton ? 1 : 3;
    const EventType pressType = button == 1 ? EventType::leftMouseDown : EventType::rightMouseDown;
    const QPointF p = mouse->globalPosition();
    // Qt's mouse events carry the X server's time, the same as the raw press's.
    Seen& seen = see(Door::window, {pressType, xcb_timestamp_t(mouse->timestamp())}, button, int(p.x()), int(p.y()));
    seen.own = true;
    const int count = seen.count;
    Panel* panel = panels_ ? panels_->findWindow(watched) : nullptr;
    const bool goesOn = deliverLocal(pressType, count, panel, currentCoordinates().fromX11(p));
    swallowedLast_ = !goesOn;
    return !goesOn;
}

// ---- Motion --------------------------------------------------------------------------------

Point InputRouter::pointerLocation() const {
    // While the observers hear of a motion, the place the pointer's thread read at it.
    if (motionPointer_) return fromRootPixels(motionPointer_->x(), motionPointer_->y());
    auto pointer = awaitReply(conn_.get(), xcb_query_pointer(conn_.get(), conn_.root()), xcb_query_pointer_reply);
    // Ours is broken (the program is about to end): Qt's may still answer.
    if (!pointer) return currentCoordinates().fromX11(QPointF(QCursor::pos()));
    if (follower_) {
        auto held = follower_->lock();
        follower_->notePointer(QPoint(pointer->root_x, pointer->root_y));
    }
    return fromRootPixels(pointer->root_x, pointer->root_y);
}

void InputRouter::setFollower(PointerFollower* follower) {
    follower_ = follower;
    selectRawEvents();
}

std::uint64_t InputRouter::addMotionObserver(std::function<void()> observer) {
    const std::uint64_t id = motionObservers_.add(std::move(observer));
    if (!motionSelected_) selectRawEvents();
    return id;
}

void InputRouter::removeMotionObserver(std::uint64_t id) {
    motionObservers_.remove(id);
    if (motionObservers_.empty() && motionSelected_) {
        motionTimer_.stop();
        selectRawEvents();
    }
}

void InputRouter::onRawMotion() {
    // Motion of a whole frame is handed on at once: the first after a rest at once, later ones
    // one frame after the last.
    if (motionObservers_.empty() || motionTimer_.isActive()) return;
    const double wait = frameWait(lastMotionFrame_, mediaTime());
    if (wait > 0) {
        motionTimer_.start(int(std::ceil(wait * 1000.0)));
    } else {
        motionFrame();
    }
}

void InputRouter::motionFrame() {
    // The observers read the pointer's newest place: a motion told after one of them has read it
    // already brings nothing new (the pointer rests there).
    const auto latest = [this] {
        auto held = follower_->lock();
        return follower_->pointer();
    };
    if (follower_ && latest() && latest() == toldAt_) return;
    lastMotionFrame_ = mediaTime();
    // The thread read the pointer at this motion: the observers take that place without asking
    // the server again.
    if (follower_) motionPointer_ = latest();
    motionObservers_.notify([] { assertMainThread(); });
    motionPointer_.reset();
    if (follower_) toldAt_ = latest();
    // What the motion moved is shown in the same turn of the event loop.
    if (panels_) panels_->paintDue();
}

}  // namespace platform::x11
