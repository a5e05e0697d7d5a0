// The X11 popover: a frameless, focus-taking tool window of ours around the panel's widget, placed
// below the tray icon (converted from the program's y-up coordinates) or at the pointer's
// screen's corner, and closed by presses outside it that the platform's click monitors report.
#include "platform/x11/X11Popover.h"

#include <xcb/xcb.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/x11/X11Screens.h"
#include "platform/x11/XcbConnection.h"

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

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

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

X11Popover::X11Popover(platform::Platform* platform)
    : window_(std::make_unique<QFrame>()), self_(std::make_shared<X11Popover*>(this)) {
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
    if (platform) watchPresses(*platform);
}

X11Popover::~X11Popover() {
    // The content is the caller's: take it out before the window deletes its children.
    if (content_) content_->setParent(nullptr);
}

void X11Popover::watchPresses(platform::Platform& platform) {
    const std::uint32_t presses = EventMask::leftMouseDown | EventMask::rightMouseDown;
    std::weak_ptr<X11Popover*> weak = self_;
    // Presses on other programs' windows and the desktop, on any monitor; the platform leaves out
    // those on our own windows (the popover itself, the tray icon, whose click toggles the
    // popover on its own), even when the pointer leaves them at once: it reports a press only
    // once Qt has had a moment to deliver it to one of ours, so a click on the popover is never
    // taken for one outside that hides the popover before the click arrives.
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
    if (behavior_ == Behavior::transient && isShown()) performClose();
}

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
    Reply<xcb_get_property_reply_t> current(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64), nullptr));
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
        screen = screenAt(anchorX11->center());
    } else {
        screen = screenAt(QCursor::pos());
    }
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    window_->move(popoverPlacement(size, anchorX11, area));
    if (!window_->isVisible()) skipTaskbars();
    window_->show();
    window_->raise();
}

void X11Popover::performClose() { window_->hide(); }

void X11Popover::makeKey() {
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
