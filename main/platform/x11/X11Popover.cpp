// The X11 popover: a frameless, focus-taking tool window of ours around the panel's widget, placed
// below the tray icon (converted from the program's y-up coordinates) or at the pointer's
// screen's corner, inside the part of that monitor that the panel bars and docks leave free, and
// closed by presses outside it that the platform's click monitors report.
#include "platform/x11/X11Popover.h"

#include <xcb/xcb.h>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/Clock.h"
#include "platform/x11/ScreenWatcher.h"
#include "platform/x11/Xcb.h"

namespace platform::x11 {

namespace {

// Space between the tray icon and the popover, and between the popover and a screen's edge.
constexpr int anchorGap = 4;
constexpr int screenMargin = 8;

QScreen* screenAt(QPoint p) {
    QScreen* screen = QGuiApplication::screenAt(p);
    return screen ? screen : QGuiApplication::primaryScreen();
}

// Clamps [start, start + length) into [low, high); a length that does not fit starts at low.
int clampSpan(int start, int length, int low, int high) { return std::max(low, std::min(start, high - length)); }

// Qt's own connection: the popover's window is Qt's, so its properties are written there.
xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The CARDINAL values of a window's property; empty when it has none.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return {};
    auto r = awaitReply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_CARDINAL, 0, 64), xcb_get_property_reply);
    if (!r || r->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    return {data, data + xcb_get_property_value_length(r.get()) / 4};
}

// The windows that may reserve a screen edge: the managed clients (docks inside a window
// manager's frames) and the root's mapped children (docks without a window manager).
std::vector<xcb_window_t> strutCandidates(xcb_connection_t* c, xcb_window_t root) {
    std::vector<xcb_window_t> out;
    const xcb_atom_t clientList = internAtom(c, "_NET_CLIENT_LIST");
    auto clients =
        awaitReply(c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 1024), xcb_get_property_reply);
    if (clients && clients->format == 32) {
        const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
        out.assign(data, data + xcb_get_property_value_length(clients.get()) / 4);
    }
    auto tree = awaitReply(c, xcb_query_tree(c, root), xcb_query_tree_reply);
    if (!tree) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < n; ++i) cookies.push_back(xcb_get_window_attributes(c, children[i]));
    for (int i = 0; i < n; ++i) {
        auto a = awaitReply(c, cookies[std::size_t(i)], xcb_get_window_attributes_reply);
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect) out.push_back(children[i]);
    }
    return out;
}

// What the struts of the docks leave of `area`, a part of `monitor` (root pixels, y down), on a
// root of `rootSize`. A strut reserves a band along one edge of the root; it counts for the
// monitor only where the band crosses it.
QRect outsideStruts(QRect area, QRect monitor, QSize rootSize, const std::vector<std::vector<std::uint32_t>>& struts) {
    int left = area.left(), top = area.top();
    int right = area.left() + area.width(), bottom = area.top() + area.height();
    const int w = rootSize.width(), h = rootSize.height();
    for (std::vector<std::uint32_t> s : struts) {
        if (s.size() == 4) {  // the older form: whole edges
            s.insert(s.end(), {0, std::uint32_t(h - 1), 0, std::uint32_t(h - 1), 0, std::uint32_t(w - 1), 0,
                               std::uint32_t(w - 1)});
        }
        if (s.size() < 12) continue;
        auto v = [&](int i) { return int(std::min<std::uint32_t>(s[std::size_t(i)], 1u << 20)); };
        auto crosses = [&](QRect band) { return band.isValid() && band.intersects(monitor); };
        if (v(0) > 0 && crosses(QRect(0, v(4), v(0), v(5) - v(4) + 1))) left = std::max(left, v(0));
        if (v(1) > 0 && crosses(QRect(w - v(1), v(6), v(1), v(7) - v(6) + 1))) right = std::min(right, w - v(1));
        if (v(2) > 0 && crosses(QRect(v(8), 0, v(9) - v(8) + 1, v(2)))) top = std::max(top, v(2));
        if (v(3) > 0 && crosses(QRect(v(10), h - v(3), v(11) - v(10) + 1, v(3)))) bottom = std::min(bottom, h - v(3));
    }
    if (right <= left || bottom <= top) return area;  // struts that leave nothing: ignored
    return {left, top, right - left, bottom - top};
}

// The part of `screen` that the panel bars and docks leave free, in Qt's coordinates. Qt's own
// available geometry leaves out the window manager's work area when there are several monitors,
// so read it here: _NET_WORKAREA of the current desktop, then the struts of the docks on this
// monitor (a dock with a strut may have no window manager to count it).
QRect workArea(const QScreen& screen) {
    const QRect logical = screen.geometry();
    const double ratio = screen.devicePixelRatio();
    // Qt keeps each screen's X origin and divides only its size.
    const QRect monitor(logical.topLeft(), (QSizeF(logical.size()) * ratio).toSize());
    xcb_connection_t* c = qtConnection();
    if (!c) return screen.availableGeometry();
    const xcb_screen_t* s = screenOf(c, 0);
    if (!s) return screen.availableGeometry();
    const xcb_window_t root = s->root;
    QRect area = monitor;
    const std::vector<std::uint32_t> workAreas = cardinals(c, root, internAtom(c, "_NET_WORKAREA"));
    if (workAreas.size() >= 4) {
        const std::vector<std::uint32_t> current = cardinals(c, root, internAtom(c, "_NET_CURRENT_DESKTOP"));
        std::size_t desktop = current.empty() ? 0 : current[0];
        if (4 * desktop + 4 > workAreas.size()) desktop = 0;
        const std::uint32_t* a = workAreas.data() + 4 * desktop;
        const QRect work{int(a[0]), int(a[1]), int(a[2]), int(a[3])};
        if (work.intersects(monitor)) area = work.intersected(monitor);
    }
    const xcb_atom_t partial = internAtom(c, "_NET_WM_STRUT_PARTIAL"), whole = internAtom(c, "_NET_WM_STRUT");
    std::vector<std::vector<std::uint32_t>> struts;
    for (xcb_window_t w : strutCandidates(c, root)) {
        std::vector<std::uint32_t> strut = cardinals(c, w, partial);
        if (strut.size() < 12) strut = cardinals(c, w, whole);
        if (!strut.empty()) struts.push_back(std::move(strut));
    }
    area = outsideStruts(area, monitor, QSize(s->width_in_pixels, s->height_in_pixels), struts);
    // Back to Qt's coordinates on this screen.
    auto toLogical = [&](QPoint p) {
        return logical.topLeft() +
               QPoint(int(std::floor((p.x() - logical.x()) / ratio)), int(std::floor((p.y() - logical.y()) / ratio)));
    };
    const QPoint topLeft = toLogical(area.topLeft());
    const QPoint bottomRight = toLogical(area.topLeft() + QPoint(area.width(), area.height()));
    return {topLeft, bottomRight - QPoint(1, 1)};
}

// Calls `moved` whenever the watched widget's window moves.
class MoveWatch : public QObject {
public:
    explicit MoveWatch(std::function<void()> moved) : moved_(std::move(moved)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move) moved_();
        return false;
    }

private:
    std::function<void()> moved_;
};

// How many times a window manager's move of a shown popover is undone: more would fight one that
// will not let it stand there.
constexpr int maxPutBacks = 2;

}  // namespace

// Where the pointer is, in the program's coordinates.
Point X11Popover::pointer() const {
    return hooks_.pointer ? hooks_.pointer() : currentCoordinates().fromX11(QPointF(QCursor::pos()));
}

QPoint popoverPlacement(QSize size, const std::optional<QRect>& anchor, const QRect& area) {
    const int areaRight = area.x() + area.width(), areaBottom = area.y() + area.height();
    if (!anchor) {
        const int x = areaRight - screenMargin - size.width();
        return {clampSpan(x, size.width(), area.x(), areaRight), area.y() + screenMargin};
    }
    const QRect& a = *anchor;
    const int x = a.x() + (a.width() - size.width()) / 2;
    int y = a.y() + a.height() + anchorGap;
    // A tray at the bottom of the screen: hang above the icon instead.
    if (y + size.height() > areaBottom && a.y() - anchorGap - size.height() >= area.y()) {
        y = a.y() - anchorGap - size.height();
    }
    return {clampSpan(x, size.width(), area.x(), areaRight), clampSpan(y, size.height(), area.y(), areaBottom)};
}

X11Popover::X11Popover(platform::Platform* platform, PopoverHooks hooks)
    : hooks_(std::move(hooks)), window_(std::make_unique<QFrame>()), self_(std::make_shared<X11Popover*>(this)) {
    window_->setFrameShape(QFrame::StyledPanel);
    window_->setWindowTitle(QStringLiteral("Spotlumen"));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window takes exactly the size its content asks for.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Not a Qt::Popup: a popup grabs the keyboard and the pointer while it is open, and with
    // them held the program's own hot keys (passive grabs on the root) never fire. A managed,
    // undecorated tool window that stays above the others takes the focus without any grab;
    // without a window manager Qt gives it the focus directly.
    window_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Esc closes it while it has the keyboard, as a press outside does. (While freeze or the lens
    // is on, Esc is the program's hot key and leaves that mode instead.)
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window_.get());
    QObject::connect(escape, &QShortcut::activated, window_.get(), [this] { performClose(); });
    if (platform) watchPresses(*platform);
    moves_ = std::make_unique<MoveWatch>([this] { keepPlace(); });
    window_->installEventFilter(moves_.get());
}

X11Popover::~X11Popover() {
    window_->removeEventFilter(moves_.get());
    // The content is the caller's: take it out before the window deletes its children.
    if (content_) content_->setParent(nullptr);
}

void X11Popover::watchPresses(platform::Platform& platform) {
    const std::uint32_t presses = EventMask::leftMouseDown | EventMask::rightMouseDown;
    std::weak_ptr<X11Popover*> weak = self_;
    // Presses on other programs' windows and the desktop, on any monitor; the platform leaves out
    // those on our own windows (the popover itself, the tray icon, whose click toggles the
    // popover on its own), even when the pointer leaves them at once: it decides from where the
    // pointer was at the press, so a click on the popover is never taken for one outside that
    // hides the popover before the click arrives.
    platform.addGlobalClickMonitor(presses, [weak](const ClickEvent&) {
        if (auto self = weak.lock()) (*self)->pressOutside();
    });
    // Presses on our own windows: only those on a panel (an overlay taking clicks) are outside;
    // the popover's and the tray icon's come without one. The press goes on either way.
    platform.addLocalClickMonitor(presses, [weak](const ClickEvent& click) {
        if (click.window) {
            if (auto self = weak.lock()) (*self)->pressOutside();
        }
        return true;
    });
}

void X11Popover::pressOutside() {
    if (behavior_ != Behavior::transient) return;
    if (presses_.pressOutside(mediaTime(), pointer(), isShown())) performClose();
}

bool X11Popover::takeClosingClick() { return presses_.takeClosingClick(mediaTime(), pointer()); }

void X11Popover::setContentView(QWidget* view) {
    if (content_ == view) return;
    if (content_) {
        window_->layout()->removeWidget(content_);
        content_->setParent(nullptr);
    }
    content_ = view;
    if (view) {
        window_->layout()->addWidget(view);
        view->show();
    }
}

// Both behaviours use the same window; only a transient one closes on a press outside.
void X11Popover::setBehavior(Behavior behavior) { behavior_ = behavior; }

bool X11Popover::isShown() const { return window_->isVisible(); }

void X11Popover::skipTaskbars() {
    xcb_connection_t* c = qtConnection();
    if (!c) return;
    // Asked anew each time (a user's click away, and cheap): no atom outlives its connection.
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skip[] = {internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"), internAtom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE) return;
    const auto w = xcb_window_t(window_->winId());  // creates the native window if need be
    // Qt adds its own states (above) to what the property holds when it maps the window, and a
    // window manager drops the property when the window is withdrawn: write it before each show.
    std::vector<xcb_atom_t> atoms;
    auto current = awaitReply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64), xcb_get_property_reply);
    if (current && current->format == 32) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
        atoms.assign(data, data + xcb_get_property_value_length(current.get()) / 4);
    }
    for (xcb_atom_t a : skip) {
        if (a != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32, std::uint32_t(atoms.size()),
                        atoms.data());
}

void X11Popover::show(std::optional<Rect> anchor) {
    window_->adjustSize();
    const QSize size = window_->size();
    std::optional<QRect> anchorX11;
    QScreen* screen = nullptr;
    if (anchor) {
        anchorX11 = currentCoordinates().toX11Pixels(*anchor);
        // The middle of the icon, or the clicked point itself (an empty anchor).
        screen = screenAt(anchorX11->topLeft() + QPoint(anchorX11->width() / 2, anchorX11->height() / 2));
    } else {
        screen = screenAt(QCursor::pos());
    }
    const QRect area = screen ? workArea(*screen) : QRect(QPoint(0, 0), size);
    const QPoint topLeft = popoverPlacement(size, anchorX11, area);
    window_->move(topLeft);
    asked_ = topLeft;
    putBacks_ = maxPutBacks;
    if (!window_->isVisible()) skipTaskbars();
    window_->show();
    window_->raise();
    if (hooks_.shown) hooks_.shown(*window_, topLeft);
    presses_.shown(mediaTime(), pointer());
}

void X11Popover::keepPlace() {
    // Some window managers (i3) place a new floating window by their default border and title bar
    // though it asks for none, and honour a move after the map exactly. The move goes straight to
    // the server: Qt would count a frame that the window manager says it has around the window.
    if (!window_->isVisible() || putBacks_ <= 0 || window_->geometry().topLeft() == asked_) return;
    xcb_connection_t* c = qtConnection();
    if (!c) return;
    --putBacks_;
    // Root pixels: Qt keeps each screen's origin and scales only the offsets from it.
    const QScreen* screen = window_->screen();
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    const QPoint native = origin + (QPointF(asked_ - origin) * ratio).toPoint();
    const std::uint32_t place[] = {std::uint32_t(native.x()), std::uint32_t(native.y())};
    xcb_configure_window(c, xcb_window_t(window_->winId()), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    xcb_flush(c);
}

void X11Popover::performClose() { window_->hide(); }

void X11Popover::makeKey() {
    if (!isShown()) return;
    // A window manager is asked to activate it (_NET_ACTIVE_WINDOW); without one Qt sets the
    // input focus on it itself, once it is mapped.
    window_->activateWindow();
    if (content_) {
        content_->setFocus(Qt::ActiveWindowFocusReason);
    } else {
        window_->setFocus(Qt::ActiveWindowFocusReason);
    }
}

}  // namespace platform::x11
